/*
 * Drives the import queue stored in `book_import_jobs`: a job is claimed from 'queued' into
 * 'awaiting_metadata', moves on to 'ingesting', and can be failed, parked or put back in the
 * queue. The checked steps name their allowed states in the UPDATE itself, so test and write are
 * one statement. The number of changed rows then goes to `ensure_book_import_transition`, which
 * turns anything but one into an error. The states 'indexing' and 'done' are read here but never
 * set.
 */
#include "core/db/rows/jobs/import_job_rows.h"

#include <fmt/format.h>

namespace bq::db {

// A macro, so that it can be joined to the SQL literals around it. Listing and claiming share it,
// which keeps the listed order equal to the claim order. `queue_position` only breaks ties: a job
// queued at 50 in position 9 comes before one queued at 100 in position 1.
#define BQ_QUEUE_ORDER "ORDER BY queued_at ASC, queue_position ASC, updated_at ASC"

const std::string kBookImportJobColumns = row_columns<BookImportJob>();

namespace {

// The guarded form of a transition: only rows in one of `expected` change.
Result<int> run_transition(Connection& conn, std::string_view set_clause,
                           std::initializer_list<std::string_view> expected,
                           std::string_view job_uuid, int64_t now) {
  // The states and `set_clause` go into the SQL as text, so they must be fixed strings from this
  // file; only the uuid and the time are bound.
  std::string states;
  for (std::string_view state : expected) {
    if (!states.empty()) states += ", ";
    states += fmt::format("'{}'", state);
  }
  const std::string sql = fmt::format(
      "UPDATE book_import_jobs SET {} WHERE uuid = ?1 AND status IN ({})", set_clause, states);
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind(1, job_uuid);
  // `set_clause` has to refer to the time as ?2, because ?1 is the uuid in the WHERE.
  stmt.bind(2, now);
  BQ_CHECK(stmt.run());
  // Read straight after the run, before another write on this connection replaces the count. Zero
  // means that the job is absent or in some other state.
  return conn.changes();
}

}  // namespace

ImportJobOrigin import_job_origin(std::string_view source_kind) {
  if (source_kind == "cloud_buffer") return ImportJobOrigin::kCloudBuffer;
  if (source_kind == "index_rebuild") return ImportJobOrigin::kIndexRebuild;
  return ImportJobOrigin::kImport;
}

namespace {

// A summary row with the source kind its origin is told from.
struct StoredImportJobSummary : BookImportJobSummary {
  std::string source_kind;
};
BQ_ROW_RECORD(StoredImportJobSummary,
              BQ_ROW_COLUMNS(StoredImportJobSummary, uuid, book_uuid, source_kind, status,
                             last_error, failure_code, attempt_count, queued_at, queue_position,
                             claimed_at, ingest_started_at, indexing_started_at, completed_at,
                             updated_at))

}  // namespace

const std::string kBookImportJobSummarySelect =
    fmt::format("SELECT {} FROM book_import_jobs", row_columns<StoredImportJobSummary>());

Result<BookImportJobSummary> book_import_job_summary_from_row(const Statement& row) {
  auto stored = BQ_TRY(read_row<StoredImportJobSummary>(row));
  // Moves only the base part out of `stored`. Its `source_kind` belongs to the derived struct and
  // is untouched, so it can still be read below.
  BookImportJobSummary job = std::move(stored);
  job.waiting = job.status == "queued" || job.status == "awaiting_metadata";
  job.origin = import_job_origin(stored.source_kind);
  return job;
}

Result<std::optional<BookImportJob>> read_book_import_job(Connection& conn,
                                                          std::string_view job_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_import_jobs WHERE uuid = ?1", kBookImportJobColumns)));
  stmt.bind(1, job_uuid);
  // An unknown uuid is an empty success; errors are left for a failing query or an unreadable row.
  if (!BQ_TRY(stmt.step())) return std::optional<BookImportJob>();
  return std::optional<BookImportJob>(BQ_TRY(book_import_job_from_row(stmt)));
}

Result<std::vector<BookImportJob>> list_book_import_jobs(Connection& conn, bool unfinished_only) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM book_import_jobs WHERE ?1 = 0 OR status <> 'done' " BQ_QUEUE_ORDER,
      kBookImportJobColumns)));
  // False binds 0, which makes the first condition true for every row; true leaves `status <>
  // 'done'` to decide.
  stmt.bind(1, unfinished_only);
  // The first unreadable row ends the call with its error, so a caller never gets a partial list.
  std::vector<BookImportJob> jobs;
  while (BQ_TRY(stmt.step())) jobs.push_back(BQ_TRY(book_import_job_from_row(stmt)));
  return jobs;
}

Result<int64_t> next_book_import_queue_position(Connection& conn) {
  // Done and failed jobs count too. Positions 4 and 9 give 10, and an empty table gives 0 + 1.
  auto max = BQ_TRY(query_optional(
      conn, "SELECT COALESCE(MAX(queue_position), 0) FROM book_import_jobs", &Statement::integer));
  return max.value_or(0) + 1;
}

Result<std::optional<BookImportJob>> claim_next_book_import_job(Connection& conn, int64_t now) {
  auto uuid = BQ_TRY(query_optional(
      conn, "SELECT uuid FROM book_import_jobs WHERE status = 'queued' " BQ_QUEUE_ORDER " LIMIT 1",
      &Statement::text));
  if (!uuid) return std::optional<BookImportJob>();
  // Matches by uuid alone without checking 'queued' again, which is why no second claimer may act
  // between the two statements.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_import_jobs SET status = 'awaiting_metadata', attempt_count = attempt_count + "
      "1, claimed_at = ?2, updated_at = ?2 WHERE uuid = ?1"));
  stmt.bind_all(*uuid, now);
  BQ_CHECK(stmt.run());
  // Read again so that the caller sees the new status and the raised attempt count.
  return read_book_import_job(conn, *uuid);
}

Status mark_book_import_job_ingesting(Connection& conn, std::string_view job_uuid, int64_t now) {
  const int changed =
      BQ_TRY(run_transition(conn, "status = 'ingesting', ingest_started_at = ?2, updated_at = ?2",
                            {"awaiting_metadata"}, job_uuid, now));
  // This list only feeds the error text, so it must be kept the same as the one passed to the
  // update above.
  return ensure_book_import_transition(conn, changed, job_uuid, "ingesting", {"awaiting_metadata"});
}

Status mark_book_import_job_failed(Connection& conn, std::string_view job_uuid,
                                   std::string_view last_error,
                                   const std::optional<std::string>& failure_code, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_import_jobs SET status = 'failed', last_error = ?3, failure_code = ?4, "
      "completed_at = ?2, updated_at = ?2 WHERE uuid = ?1 AND status IN ('awaiting_metadata', "
      "'ingesting', 'indexing')"));
  // Bound in the order ?1 to ?4. An absent `failure_code` is written as NULL and so clears an
  // older one.
  stmt.bind_all(job_uuid, now, last_error, failure_code);
  BQ_CHECK(stmt.run());
  return ensure_book_import_transition(conn, conn.changes(), job_uuid, "failed",
                                       {"awaiting_metadata", "ingesting", "indexing"});
}

Status park_book_import_job_awaiting_metadata(Connection& conn, std::string_view job_uuid,
                                              int64_t now, std::string_view failure_code) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_import_jobs SET status='awaiting_metadata',failure_code=?3,last_error=NULL,"
      "claimed_at=NULL,updated_at=?2 WHERE uuid=?1 AND status='ingesting'"));
  stmt.bind_all(job_uuid, now, failure_code);
  // The change count is deliberately not checked: a job that is not 'ingesting' is left as it is
  // and the call still succeeds.
  return stmt.run();
}

Result<int64_t> requeue_interrupted_book_import_jobs(Connection& conn, int64_t now) {
  // `queued_at`, `queue_position` and `attempt_count` are not in the SET, so a job returns to its
  // old place and its next claim counts as a further attempt.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_import_jobs SET status = 'queued', last_error = NULL, failure_code = NULL, "
      "claimed_at = NULL, ingest_started_at = NULL, indexing_started_at = NULL, updated_at = ?1 "
      "WHERE status IN ('awaiting_metadata', 'ingesting', 'indexing')"));
  stmt.bind(1, now);
  BQ_CHECK(stmt.run());
  return static_cast<int64_t>(conn.changes());
}

Status ensure_book_import_transition(Connection& conn, int changed_rows, std::string_view job_uuid,
                                     std::string_view target,
                                     std::initializer_list<std::string_view> expected) {
  if (changed_rows == 1) return {};
  // A count of zero cannot tell a missing job from one in the wrong state, so the row is read once
  // more for the message.
  auto job = BQ_TRY(read_book_import_job(conn, job_uuid));
  std::string listed;
  for (std::string_view state : expected) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("\"{}\"", state);
  }
  return fail(
      fmt::format("invalid book import transition for job {}: {} -> {}; expected one of [{}]",
                  job_uuid, job ? job->status : std::string("<missing>"), target, listed));
}

}  // namespace bq::db
