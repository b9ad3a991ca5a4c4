/*
 * Keeps the queue of book index jobs in one SQLite table, one row per book, and moves each row
 * from state to state with conditional UPDATEs. Enqueue inserts or resets a row, a claim turns a
 * due row to 'running', and the worker reports back with the uuid and generation it got from the
 * claim. Completion and failure write only while the row is still 'running' under that generation,
 * so a cancel or forced enqueue in between turns a late report into a no-op. Times are seconds
 * passed in by the caller; no clock is read here. Start-up recovery puts interrupted rows back in
 * the queue.
 */
#include "core/db/rows/jobs/index_job_rows.h"

#include <fmt/format.h>

#include "core/utils/uuid.h"

namespace bq::db {

// A NULL next_attempt_at means due at once. The text fixes ?1 as the current time, so a query that
// splices it in must bind `now` first and number its own parameters from ?2. The inner parentheses
// keep the OR from swallowing conditions joined with AND.
#define BQ_INDEX_DUE                                                    \
  "status IN ('queued', 'retry_wait') AND (next_attempt_at IS NULL OR " \
  "next_attempt_at <= ?1)"

const std::string kBookIndexJobColumns = row_columns<BookIndexJob>();

namespace {

// Copied into the row on insert and left alone by the upsert, so a new value here does not reach
// jobs already stored.
constexpr int64_t kMaxAttempts = 3;
constexpr int64_t kFirstRetryDelay = 10;
constexpr int64_t kLaterRetryDelay = 30;

Result<std::optional<BookIndexJob>> read_job(Connection& conn, std::string_view job_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_index_jobs WHERE uuid = ?1", kBookIndexJobColumns)));
  stmt.bind(1, job_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<BookIndexJob>();
  return std::optional<BookIndexJob>(BQ_TRY(book_index_job_from_row(stmt)));
}

}  // namespace

Result<std::optional<BookIndexJob>> get_book_index_job_for_book(Connection& conn,
                                                                std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_index_jobs WHERE book_uuid = ?1", kBookIndexJobColumns)));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<BookIndexJob>();
  return std::optional<BookIndexJob>(BQ_TRY(book_index_job_from_row(stmt)));
}

// Takes the maximum over rows of every status, finished ones included: stored positions 1 and 4
// give 5, an empty table gives 1.
Result<int64_t> next_book_index_queue_position(Connection& conn) {
  auto next = BQ_TRY(
      query_optional(conn, "SELECT COALESCE(MAX(queue_position), 0) + 1 FROM book_index_jobs",
                     &Statement::integer));
  return next.value_or(1);
}

Result<bool> has_active_book_index_jobs(Connection& conn) {
  auto any = BQ_TRY(query_optional(conn,
                                   "SELECT EXISTS(SELECT 1 FROM book_index_jobs WHERE status IN "
                                   "('queued', 'running', 'retry_wait'))",
                                   &Statement::boolean));
  return any.value_or(false);
}

// A done job counts when it completed at or after the earliest queued_at among the active ones.
// With jobs queued at 102 and 103 still active and two completed at 110 and 111, the result is 2
// of 4. Failed and canceled jobs count on neither side, so the total shrinks when one drops out.
Result<std::optional<BookIndexProgress>> book_index_progress(Connection& conn) {
  auto st =
      BQ_TRY(conn.prepare("WITH active AS (SELECT queued_at FROM book_index_jobs "
                          "WHERE status IN ('queued', 'running', 'retry_wait')) "
                          "SELECT (SELECT COUNT(*) FROM active), "
                          "(SELECT COUNT(*) FROM book_index_jobs WHERE status = 'done' "
                          "AND completed_at >= (SELECT MIN(queued_at) FROM active))"));
  BQ_TRY(st.step());
  const int64_t waiting = BQ_TRY(st.integer(0));
  // With nothing active, MIN(queued_at) is NULL and the done count is 0; the caller gets no
  // progress rather than 0 of 0.
  if (waiting == 0) return std::optional<BookIndexProgress>();
  const int64_t done = BQ_TRY(st.integer(1));
  return std::optional<BookIndexProgress>(BookIndexProgress{done, done + waiting});
}

// MIN over no rows still yields one row, holding NULL. The result therefore has two layers, row
// and value, and both empty cases collapse to nullopt.
Result<std::optional<int64_t>> earliest_book_index_retry_at(Connection& conn) {
  auto at = BQ_TRY(query_optional(
      conn, "SELECT MIN(next_attempt_at) FROM book_index_jobs WHERE status = 'retry_wait'",
      &Statement::optional_integer));
  return at ? *at : std::nullopt;
}

// The left joins keep books that have no statistics or no job. SQLite sorts NULL last in
// descending order, so unread books follow the read ones, newest added first, and the uuid settles
// ties. The selected columns must stay in the field order of BookIndexState, since the reader maps
// them by position.
Result<std::vector<BookIndexState>> list_book_index_states(Connection& conn) {
  // The path test trims the ASCII white space that SQL can name; a path is
  // never stored with other white space around it.
  auto stmt = BQ_TRY(
      conn.prepare("SELECT b.uuid, length(trim(b.path, ' ' || char(9, 10, 11, 12, 13))) > 0, "
                   "s.total_readable_chars IS NOT NULL, j.status, "
                   "CASE WHEN j.status = 'failed' THEN j.last_error END, j.generation "
                   "FROM books b LEFT JOIN book_stats s ON s.book_uuid = b.uuid "
                   "LEFT JOIN book_index_jobs j ON j.book_uuid = b.uuid "
                   "ORDER BY s.last_read_at DESC, b.added_at DESC, b.uuid"));
  std::vector<BookIndexState> states;
  while (BQ_TRY(stmt.step())) states.push_back(BQ_TRY(book_index_state_from_row(stmt)));
  return states;
}

Result<BookIndexJob> enqueue_book_index_job(Connection& conn, std::string_view book_uuid,
                                            std::string_view app_directory,
                                            std::string_view work_kind, int64_t now, bool force) {
  // The upgrade kind is stored as a rebuild, so readers of the table see 'book_index_rebuild' for
  // both.
  const std::string_view stored_kind =
      work_kind == "text_epub_upgrade" ? std::string_view("book_index_rebuild") : work_kind;
  const int64_t position = BQ_TRY(next_book_index_queue_position(conn));
  // The directory, kind and updated_at are refreshed on every conflict; the other columns change
  // only under the repeated CASE condition. SQLite evaluates each right-hand side against the old
  // row, so setting status first does not disturb the later tests of it. Keep the condition
  // identical in all of them, or a job is reset by halves. A failed job stays failed unless
  // `force` is set.
  auto stmt = BQ_TRY(conn.prepare_cached(
      "INSERT INTO book_index_jobs (uuid, book_uuid, app_directory, work_kind, status, "
      "attempt_count, max_attempts, queued_at, queue_position, generation, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 'queued', 0, ?5, ?6, ?7, 1, ?6) "
      "ON CONFLICT(book_uuid) DO UPDATE SET app_directory = excluded.app_directory, "
      "work_kind = excluded.work_kind, updated_at = excluded.updated_at, "
      "status = CASE WHEN ?8 OR status IN ('done', 'canceled') THEN 'queued' ELSE status END, "
      "last_error = CASE WHEN ?8 OR status IN ('done', 'canceled') THEN NULL ELSE last_error END, "
      "failure_code = CASE WHEN ?8 OR status IN ('done', 'canceled') THEN NULL "
      "ELSE failure_code END, "
      "next_attempt_at = CASE WHEN ?8 OR status IN ('done', 'canceled') THEN NULL "
      "ELSE next_attempt_at END, "
      "claimed_at = CASE WHEN ?8 OR status IN ('done', 'canceled') THEN NULL ELSE claimed_at END, "
      "completed_at = CASE WHEN ?8 OR status IN ('done', 'canceled') THEN NULL "
      "ELSE completed_at END, "
      "dismissed_at = CASE WHEN ?8 OR status IN ('done', 'canceled') THEN NULL "
      "ELSE dismissed_at END, "
      "attempt_count = CASE WHEN ?8 OR status IN ('done', 'canceled') THEN 0 "
      "ELSE attempt_count END, "
      "queued_at = CASE WHEN ?8 OR status IN ('done', 'canceled') THEN excluded.queued_at "
      "ELSE queued_at END, "
      "queue_position = CASE WHEN ?8 OR status IN ('done', 'canceled') "
      "THEN excluded.queue_position ELSE queue_position END, "
      "generation = CASE WHEN ?8 OR status IN ('done', 'canceled') THEN generation + 1 "
      "ELSE generation END"));
  // The fresh uuid and the position matter for a new row; on conflict the job keeps its uuid, and
  // takes the position only when reset.
  stmt.bind_all(new_uuid_string(), book_uuid, app_directory, stored_kind, kMaxAttempts, now,
                position, force);
  BQ_CHECK(stmt.run());
  auto job = BQ_TRY(get_book_index_job_for_book(conn, book_uuid));
  if (!job) return fail("book index job missing after enqueue");
  return std::move(*job);
}

// Works in three steps: pick a candidate, move it to 'running' with a conditional UPDATE, read it
// back. The generation is left unchanged, and the caller must hand the returned one to the
// completion or failure call.
Result<std::optional<BookIndexJob>> claim_due_book_index_job(
    Connection& conn, int64_t now, const std::optional<std::string>& book_uuid) {
  std::optional<std::string> uuid;
  if (book_uuid) {
    uuid = BQ_TRY(query_optional(
        conn, "SELECT uuid FROM book_index_jobs WHERE book_uuid = ?2 AND " BQ_INDEX_DUE,
        &Statement::text, now, *book_uuid));
  } else {
    uuid = BQ_TRY(query_optional(conn,
                                 "SELECT uuid FROM book_index_jobs WHERE " BQ_INDEX_DUE
                                 " ORDER BY queued_at ASC, queue_position ASC, updated_at ASC "
                                 "LIMIT 1",
                                 &Statement::text, now));
  }
  if (!uuid) return std::optional<BookIndexJob>();
  // The attempt is counted at the claim, so a failure report later sees its own attempt already
  // included.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_index_jobs SET status = 'running', attempt_count = attempt_count + 1, "
      "next_attempt_at = NULL, claimed_at = ?2, last_error = NULL, failure_code = NULL, "
      "updated_at = ?2 WHERE uuid = ?1 AND status IN ('queued', 'retry_wait')"));
  stmt.bind_all(*uuid, now);
  BQ_CHECK(stmt.run());
  // The row left its claimable status after it was picked; this is reported as nothing to claim,
  // not as an error.
  if (conn.changes() == 0) return std::optional<BookIndexJob>();
  return read_job(conn, *uuid);
}

Result<bool> complete_book_index_job(Connection& conn, std::string_view job_uuid,
                                     int64_t generation, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_index_jobs SET status = 'done', last_error = NULL, failure_code = NULL, "
      "next_attempt_at = NULL, dismissed_at = NULL, completed_at = ?3, updated_at = ?3 "
      "WHERE uuid = ?1 AND generation = ?2 AND status = 'running'"));
  stmt.bind_all(job_uuid, generation, now);
  BQ_CHECK(stmt.run());
  return conn.changes() == 1;
}

// The first read supplies the attempt count and does not look at the generation; the UPDATE does.
// An overtaken attempt thus writes nothing and still succeeds, returning the row as it stands, so
// callers must go by the returned status.
Result<BookIndexJob> record_book_index_attempt_failure(
    Connection& conn, std::string_view job_uuid, int64_t generation, std::string_view last_error,
    const std::optional<std::string>& failure_code, int64_t now, bool may_retry) {
  auto job = BQ_TRY(read_job(conn, job_uuid));
  if (!job) return fail("book index job missing");
  // With max_attempts 3, attempts 1 and 2 may be retried; at the third, 3 < 3 is false and the job
  // fails.
  const bool retry = may_retry && job->attempt_count < job->max_attempts;
  // One of the two is set and the other is bound as NULL, which clears any older value in the row.
  std::optional<int64_t> next_attempt_at;
  std::optional<int64_t> completed_at;
  if (retry) {
    // Attempt 1 failing at 100 is due again at 110; attempt 2 failing at 110 is due at 140.
    next_attempt_at = now + (job->attempt_count < 2 ? kFirstRetryDelay : kLaterRetryDelay);
  } else {
    completed_at = now;
  }
  auto stmt = BQ_TRY(
      conn.prepare("UPDATE book_index_jobs SET status = ?4, last_error = ?5, failure_code = ?6, "
                   "next_attempt_at = ?7, completed_at = ?8, updated_at = ?3 "
                   "WHERE uuid = ?1 AND generation = ?2 AND status = 'running'"));
  stmt.bind_all(job_uuid, generation, now, retry ? "retry_wait" : "failed", last_error,
                failure_code, next_attempt_at, completed_at);
  BQ_CHECK(stmt.run());
  auto after = BQ_TRY(read_job(conn, job_uuid));
  if (!after) return fail("book index job missing after failure");
  return std::move(*after);
}

// Raising the generation is what invalidates a running attempt. Failed and already canceled jobs
// match too and get a new generation; a done or absent job is left alone and still gives success.
Status cancel_book_index_job(Connection& conn, std::string_view book_uuid, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_index_jobs SET status = 'canceled', last_error = NULL, failure_code = NULL, "
      "next_attempt_at = NULL, completed_at = ?2, updated_at = ?2, generation = generation + 1 "
      "WHERE book_uuid = ?1 AND status <> 'done'"));
  stmt.bind_all(book_uuid, now);
  return stmt.run();
}

// Treats each 'running' row as left by an ended process, so call it before any job is claimed: the
// generation is not raised here. An interrupted attempt is given back, 2 becoming 1 with a floor
// of 0, while a job waiting for its retry keeps its count and error but loses its delay.
Result<int64_t> recover_book_index_jobs_at_startup(Connection& conn, std::string_view app_directory,
                                                   int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_index_jobs SET app_directory = ?1, "
      "status = CASE WHEN status IN ('running', 'retry_wait') THEN 'queued' ELSE status END, "
      "claimed_at = CASE WHEN status IN ('running', 'retry_wait') THEN NULL ELSE claimed_at END, "
      "next_attempt_at = CASE WHEN status IN ('running', 'retry_wait') THEN NULL "
      "ELSE next_attempt_at END, "
      "attempt_count = CASE WHEN status = 'running' THEN MAX(attempt_count - 1, 0) "
      "ELSE attempt_count END, "
      "last_error = CASE WHEN status = 'running' THEN ?3 ELSE last_error END, "
      "failure_code = NULL, updated_at = ?2 "
      "WHERE status IN ('running', 'retry_wait') OR (status = 'queued' AND app_directory <> ?1)"));
  stmt.bind_all(app_directory, now, kRecoveredIndexTaskError);
  BQ_CHECK(stmt.run());
  // Includes queued jobs for which just the directory was out of date.
  return static_cast<int64_t>(conn.changes());
}

}  // namespace bq::db
