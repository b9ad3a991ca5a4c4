/*
 * Moves translation jobs and their blocks through their states with SQL on the caller's
 * connection, keeping nothing in memory between calls. A job is found or inserted as queued,
 * claimed as running, has its blocks claimed in batches, and is closed once its blocks show
 * nothing left to do. Jobs and blocks are matched by book, source revision and target locale, not
 * by an id, so two jobs that differ only in scope draw on the same blocks. Several functions
 * select first and update afterwards without a transaction of their own, so the caller holds the
 * connection for the whole call.
 */
#include "core/services/reader_translation/translation_job_store.h"

#include <fmt/format.h>

#include "core/services/reader_translation/translation_block_store.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::services::reader_translation {
namespace {

// The order is a contract with job_from_row, which reads by position: a column put in the middle
// shifts every index after it.
constexpr std::string_view kJobColumns =
    "uuid, book_uuid, source_revision, target_locale, status, requested_scope_json, priority, "
    "attempt_count, last_error, queued_at, claimed_at, updated_at, completed_at";

// Names the table itself, so it fits only statements where book_translation_blocks has no alias.
constexpr std::string_view kBookExists =
    "EXISTS (SELECT 1 FROM books WHERE books.uuid = book_translation_blocks.book_uuid)";

// Expects a row selected with kJobColumns, from 0 for uuid to 12 for completed_at. The first
// column that can't be read ends the conversion with its error.
Result<TranslationJobRow> job_from_row(const db::Statement& row) {
  TranslationJobRow job;
  job.uuid = BQ_TRY(row.text(0));
  job.book_uuid = BQ_TRY(row.text(1));
  job.source_revision = BQ_TRY(row.text(2));
  job.target_locale = BQ_TRY(row.text(3));
  job.status = domain::parse_translation_job_status(BQ_TRY(row.text(4)));
  job.requested_scope_json = BQ_TRY(row.text(5));
  job.priority = BQ_TRY(row.integer(6));
  job.attempt_count = BQ_TRY(row.integer(7));
  job.last_error = BQ_TRY(row.optional_text(8));
  job.queued_at = BQ_TRY(row.integer(9));
  job.claimed_at = BQ_TRY(row.optional_integer(10));
  job.updated_at = BQ_TRY(row.integer(11));
  job.completed_at = BQ_TRY(row.optional_integer(12));
  return job;
}

// The job key's live blocks of an existing book matching `condition`.
Result<int64_t> count_job_blocks(db::Connection& conn, const TranslationJobRow& job,
                                 std::string_view condition, int64_t max_attempts) {
  // The parentheses around the condition keep an OR inside it from escaping the key filter. Four
  // values are bound each time, so every condition passed in mentions ?4, if only as the always
  // true `?4 = ?4`.
  const auto count = BQ_TRY(db::query_optional<int64_t>(
      conn,
      fmt::format("SELECT COUNT(*) FROM book_translation_blocks WHERE book_uuid = ?1 AND "
                  "source_revision = ?2 AND target_locale = ?3 AND deleted_at IS NULL AND {} "
                  "AND ({})",
                  kBookExists, condition),
      &db::Statement::integer, job.book_uuid, job.source_revision, job.target_locale,
      max_attempts));
  return count.value_or(0);
}

// Binds `a` as ?1 and `b` as ?2, so a statement that needs only one of them still has to mention
// the other.
Status run_sql(db::Connection& conn, std::string_view sql, int64_t a, int64_t b) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind_all(a, b);
  return stmt.run();
}

}  // namespace

// Keys are trimmed before they are checked, compared or stored, so " b " and "b" reach the same
// job. The blank checks come before the book lookup, and a rejected call writes nothing.
Result<std::string> ensure_reader_translation_job(db::Connection& conn, std::string_view book_uuid,
                                                  std::string_view source_revision,
                                                  std::string_view target_locale,
                                                  std::string_view requested_scope_json,
                                                  int64_t priority, int64_t now) {
  const std::string book(trim_unicode_whitespace(book_uuid));
  const std::string revision(trim_unicode_whitespace(source_revision));
  const std::string locale(trim_unicode_whitespace(target_locale));
  if (book.empty()) return fail("missing translation job book uuid");
  if (revision.empty()) return fail("missing translation job source revision");
  if (locale.empty()) return fail("missing translation job target locale");
  if (!BQ_TRY(translation_book_exists(conn, book))) return fail("translation book not found");
  // A blank scope becomes "{}" so that both spellings share one job. Scopes are compared as text:
  // the same JSON with other spacing gets a job of its own.
  std::string scope(trim_unicode_whitespace(requested_scope_json));
  if (scope.empty()) scope = "{}";

  // Closed jobs don't match, so a request made after a job is done, failed or cancelled inserts a
  // fresh one.
  const auto open = BQ_TRY(db::query_optional<std::string>(
      conn,
      "SELECT uuid FROM book_translation_jobs WHERE book_uuid = ?1 AND source_revision = ?2 AND "
      "target_locale = ?3 AND requested_scope_json = ?4 AND status IN ('queued', 'running') "
      "ORDER BY priority DESC, queued_at, updated_at LIMIT 1",
      &db::Statement::text, book, revision, locale, scope));
  if (open) {
    // Priority only goes up: a job at 5 stays at 5 when asked for with 2 and rises to 9 when asked
    // for with 9. queued_at is left alone, so a repeated request doesn't cost the job its place
    // among equals.
    auto raise = BQ_TRY(conn.prepare(
        "UPDATE book_translation_jobs SET priority = MAX(priority, ?1), updated_at = ?2 "
        "WHERE uuid = ?3"));
    raise.bind_all(priority, now, *open);
    BQ_CHECK(raise.run());
    return *open;
  }
  const std::string uuid = new_uuid_string();
  auto insert = BQ_TRY(conn.prepare(
      "INSERT INTO book_translation_jobs (uuid, book_uuid, source_revision, target_locale, "
      "status, requested_scope_json, priority, attempt_count, queued_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 'queued', ?5, ?6, 0, ?7, ?7)"));
  insert.bind_all(uuid, book, revision, locale, scope, priority, now);
  BQ_CHECK(insert.run());
  return uuid;
}

// An unknown uuid is a success holding an empty optional, so callers test the result and then the
// optional.
Result<std::optional<TranslationJobRow>> load_translation_job(db::Connection& conn,
                                                              std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM book_translation_jobs WHERE uuid = ?1", kJobColumns)));
  stmt.bind(1, uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<TranslationJobRow>();
  return std::optional<TranslationJobRow>(BQ_TRY(job_from_row(stmt)));
}

Result<std::optional<TranslationJobRow>> claim_next_translation_job(db::Connection& conn,
                                                                    int64_t now) {
  // A job without live blocks is passed over and stays queued until some are registered. One live
  // block in whatever status is enough: a job whose blocks are all translated is still claimed,
  // yields no blocks to work on, and can then be closed as done.
  const auto uuid = BQ_TRY(db::query_optional<std::string>(
      conn,
      "SELECT j.uuid FROM book_translation_jobs j WHERE j.status = 'queued' "
      "AND EXISTS (SELECT 1 FROM books WHERE books.uuid = j.book_uuid) "
      "AND EXISTS (SELECT 1 FROM book_translation_blocks t WHERE t.book_uuid = j.book_uuid AND "
      "t.source_revision = j.source_revision AND t.target_locale = j.target_locale AND "
      "t.deleted_at IS NULL) "
      "ORDER BY j.priority DESC, j.queued_at, j.updated_at LIMIT 1",
      &db::Statement::text));
  if (!uuid) return std::optional<TranslationJobRow>();
  // Each claim counts as an attempt of the job, also after a requeue: claim, requeue, claim gives
  // 2. The retry limit is not applied to this count but to the one on the blocks.
  auto claim = BQ_TRY(conn.prepare(
      "UPDATE book_translation_jobs SET status = 'running', claimed_at = ?1, updated_at = ?1, "
      "attempt_count = attempt_count + 1, last_error = NULL WHERE uuid = ?2 AND status = "
      "'queued'"));
  claim.bind_all(now, *uuid);
  BQ_CHECK(claim.run());
  // Read again so the caller gets the new status, claimed_at and attempt_count.
  return load_translation_job(conn, *uuid);
}

Result<std::vector<db::BookTranslationBlock>> claim_translation_blocks(db::Connection& conn,
                                                                       const TranslationJobRow& job,
                                                                       size_t limit,
                                                                       int64_t max_attempts,
                                                                       int64_t now) {
  std::vector<db::BookTranslationBlock> blocks;
  if (limit == 0 || job.status == domain::TranslationJobStatus::kCancelled) return blocks;
  // With max_attempts 3, failed blocks at 0 to 2 attempts are offered again and those at 3 are
  // not. Blocks already 'translating' are left out, so a claimed block isn't handed out twice
  // before it is released or recovered.
  auto select = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM book_translation_blocks WHERE book_uuid = ?1 AND source_revision = ?2 AND "
      "target_locale = ?3 AND deleted_at IS NULL AND {} AND (status IN ('pending', 'stale') OR "
      "(status = 'failed' AND attempt_count < ?4)) "
      "ORDER BY section_index, chunk_index, block_index LIMIT ?5",
      db::kTranslationBlockColumns, kBookExists)));
  select.bind_all(job.book_uuid, job.source_revision, job.target_locale, max_attempts,
                  static_cast<int64_t>(limit));
  while (BQ_TRY(select.step())) blocks.push_back(BQ_TRY(db::translation_block_from_row(select)));
  // Runs only after the select has been read to its end, so the status changes can't disturb the
  // rows it is walking. attempt_count isn't touched: claiming alone uses up no attempt.
  auto mark = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE book_translation_blocks SET status = 'translating', error = NULL, updated_at = ?1 "
      "WHERE uuid = ?2 AND deleted_at IS NULL AND {}",
      kBookExists)));
  for (auto& block : blocks) {
    BQ_CHECK(mark.reset());
    mark.bind_all(now, block.uuid);
    BQ_CHECK(mark.run());
    // The structs were read before the update, so they are given the same values the row now has.
    block.status = "translating";
    block.error.reset();
    block.updated_at = now;
  }
  return blocks;
}

Result<std::optional<domain::TranslationJobStatus>> finish_translation_job(
    db::Connection& conn, std::string_view job_uuid, int64_t max_attempts, int64_t now) {
  using S = domain::TranslationJobStatus;
  const auto loaded = BQ_TRY(load_translation_job(conn, job_uuid));
  if (!loaded) return std::optional<S>();
  const TranslationJobRow& job = *loaded;
  if (!BQ_TRY(translation_book_exists(conn, job.book_uuid))) {
    auto cancel = BQ_TRY(conn.prepare(
        "UPDATE book_translation_jobs SET status = 'cancelled', last_error = 'translation book "
        "not found', claimed_at = NULL, updated_at = ?1, completed_at = ?1 WHERE uuid = ?2 AND "
        "status IN ('queued', 'running')"));
    cancel.bind_all(now, job.uuid);
    BQ_CHECK(cancel.run());
    return std::optional<S>(S::kCancelled);
  }
  // A closed job is reported as it is, which keeps its first completed_at and last_error.
  if (job.status == S::kDone || job.status == S::kFailed || job.status == S::kCancelled)
    return std::optional<S>(job.status);
  // Without this test a job with no live blocks would pass both counts below with zero and be
  // closed as done.
  if (BQ_TRY(count_job_blocks(conn, job, "?4 = ?4", max_attempts)) == 0)
    return std::optional<S>(job.status);
  // Blocks being translated count as open work, so a job isn't closed while a result is still due.
  if (BQ_TRY(count_job_blocks(conn, job,
                              "status IN ('pending', 'stale', 'translating') OR "
                              "(status = 'failed' AND attempt_count < ?4)",
                              max_attempts)) > 0)
    return std::optional<S>(job.status);
  // One block out of attempts fails the whole job, even if the others were translated.
  const bool exhausted =
      BQ_TRY(count_job_blocks(conn, job, "status = 'failed' AND attempt_count >= ?4",
                              max_attempts)) > 0;
  auto close = BQ_TRY(conn.prepare(
      "UPDATE book_translation_jobs SET status = ?1, last_error = ?2, updated_at = ?3, "
      "completed_at = ?3 WHERE uuid = ?4"));
  const std::optional<std::string> error =
      exhausted ? std::optional<std::string>("translation block retry limit reached")
                : std::nullopt;
  close.bind_all(std::string_view(exhausted ? "failed" : "done"), error, now, job.uuid);
  BQ_CHECK(close.run());
  return std::optional<S>(exhausted ? S::kFailed : S::kDone);
}

// The cut-off is inclusive: with stale_before 1000, work stamped 1000 is recovered and work
// stamped 1001 is not. Blocks are judged by updated_at, jobs by claimed_at, which is set once per
// claim.
Status recover_stale_translation_work(db::Connection& conn, int64_t stale_before, int64_t now) {
  // Age plays no part for vanished books, hence the `?2 = ?2` that merely uses the second value.
  BQ_CHECK(run_sql(conn,
                   "UPDATE book_translation_jobs SET status = 'cancelled', last_error = "
                   "'translation book not found', claimed_at = NULL, updated_at = ?1, "
                   "completed_at = ?1 WHERE status IN ('queued', 'running') AND NOT EXISTS "
                   "(SELECT 1 FROM books WHERE books.uuid = book_translation_jobs.book_uuid) "
                   "AND ?2 = ?2",
                   now, stale_before));
  BQ_CHECK(run_sql(conn,
                   fmt::format("UPDATE book_translation_blocks SET status = 'pending', "
                               "updated_at = ?1 WHERE status = 'translating' AND deleted_at IS "
                               "NULL AND updated_at <= ?2 AND {}",
                               kBookExists),
                   now, stale_before));
  // queued_at and attempt_count survive, so a recovered job returns to its old place in the queue.
  return run_sql(conn,
                 "UPDATE book_translation_jobs SET status = 'queued', claimed_at = NULL, "
                 "updated_at = ?1 WHERE status = 'running' AND claimed_at <= ?2 AND EXISTS "
                 "(SELECT 1 FROM books WHERE books.uuid = book_translation_jobs.book_uuid)",
                 now, stale_before);
}

// The status test keeps a job that was closed or cancelled in the meantime from being reopened;
// for such a job nothing changes.
Status requeue_translation_job(db::Connection& conn, std::string_view job_uuid, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_translation_jobs SET status = 'queued', claimed_at = NULL, updated_at = ?1 "
      "WHERE uuid = ?2 AND status = 'running'"));
  stmt.bind_all(now, job_uuid);
  return stmt.run();
}

// Blocks that already got a result or a failure are skipped by the status test, so the caller may
// pass its whole remaining list. The attempt count stays as it was.
Status release_translation_blocks(db::Connection& conn, const std::vector<std::string>& block_uuids,
                                  int64_t now) {
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE book_translation_blocks SET status = 'pending', updated_at = ?1 "
                          "WHERE uuid = ?2 AND status = 'translating'"));
  for (const std::string& uuid : block_uuids) {
    BQ_CHECK(stmt.reset());
    stmt.bind_all(now, uuid);
    BQ_CHECK(stmt.run());
  }
  return {};
}

}  // namespace bq::services::reader_translation
