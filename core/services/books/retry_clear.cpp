/*
 * Puts failed or stuck book jobs back in their queues and clears the failed ones. A retry first
 * resets the job's row to queued at a new queue position, then signals the matching queue, and
 * passes the wake answer on to the caller. Clearing deletes or dismisses rows in one transaction
 * and only afterwards removes staged files, once it is known which of them the remaining jobs
 * still need.
 */
#include "core/services/books/retry_clear.h"

#include <set>
#include <string>

#include "core/db/rows/jobs/import_job_rows.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/services/books/cloud_buffer_orphans.h"
#include "core/services/books/drain.h"
#include "core/services/books/startup_recovery.h"
#include "core/utils/app_paths.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::books {

namespace fs = std::filesystem;

Result<BookImportEnqueueResult> retry_book_job(BookImportRuntimeState& runtime,
                                               db::Connection& conn, std::string_view book_uuid,
                                               int64_t now) {
  auto current = BQ_TRY(get_book_import_job_by_book(conn, book_uuid));
  if (current && current->status == "failed" && current->source_kind == kSourceCloudBuffer) {
    // The folder of the open database comes first; the one stored in the job's input is only a
    // fallback.
    std::string directory = database_directory(conn).value_or("");
    if (directory.empty()) {
      if (auto input = deserialize_book_ingest_input(current->input_json)) {
        directory = input->app_directory;
      }
    }
    // An orphan has nothing left to import from: it stays failed.
    if (BQ_TRY(is_orphaned_failed_cloud_buffer_job(conn, *current, directory))) {
      // The refusal is a success with an empty job list, not an error, and the row is left as it
      // was.
      return BookImportEnqueueResult{};
    }
  }
  const int64_t position = BQ_TRY(db::next_book_import_queue_position(conn));
  // The status list decides what can be retried: a queued job matches no row and is refused below.
  // attempt_count is not reset here, unlike in an index retry.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_import_jobs SET status = 'queued', last_error = NULL, failure_code = NULL, "
      "queued_at = ?2, queue_position = ?3, claimed_at = NULL, ingest_started_at = NULL, "
      "indexing_started_at = NULL, completed_at = NULL, updated_at = ?2 WHERE book_uuid = ?1 AND "
      "status IN ('failed', 'awaiting_metadata', 'ingesting', 'indexing')"));
  stmt.bind_all(book_uuid, now, position);
  BQ_CHECK(stmt.run());
  if (conn.changes() == 0) return fail("book job is not retryable");
  if (!BQ_TRY(get_book_import_job_by_book(conn, book_uuid))) {
    return fail("book job is not retryable");
  }
  auto row = BQ_TRY(get_book_import_job_activity_row(conn, book_uuid));
  if (!row) return fail("retried book job is missing from the queue");
  BookImportEnqueueResult result;
  result.jobs.push_back(std::move(*row));
  result.wake = request_import_drain(runtime);
  return result;
}

Result<bool> requeue_failed_index_job(db::Connection& conn, std::string_view book_uuid,
                                      int64_t now) {
  const int64_t position = BQ_TRY(db::next_book_index_queue_position(conn));
  // Clearing dismissed_at brings back a job that clear_failed_book_jobs had dismissed, since
  // dismissing leaves its status at failed.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_index_jobs SET status = 'queued', last_error = NULL, failure_code = NULL, "
      "attempt_count = 0, next_attempt_at = NULL, queued_at = ?2, queue_position = ?3, "
      "claimed_at = NULL, completed_at = NULL, dismissed_at = NULL, generation = generation + 1, "
      "updated_at = ?2 WHERE book_uuid = ?1 AND status = 'failed'"));
  stmt.bind_all(book_uuid, now, position);
  BQ_CHECK(stmt.run());
  return conn.changes() == 1;
}

Result<QueueWake> retry_book_index_job(BookImportRuntimeState& runtime, db::Connection& conn,
                                       std::string_view book_uuid, int64_t now) {
  // A refused retry returns here, before the index worker is signalled.
  if (!BQ_TRY(requeue_failed_index_job(conn, book_uuid, now))) {
    return fail("book index job is not retryable");
  }
  return request_index_work(runtime);
}

Status clear_failed_book_jobs(db::Connection& conn, const fs::path& data_directory, int64_t now) {
  // Staged paths are gathered before the rows that name them are deleted. The set keeps a file
  // shared by two failed jobs from being cleaned twice.
  std::set<std::string> staged;
  if (auto jobs = db::list_book_import_jobs(conn, false)) {
    for (const auto& job : *jobs) {
      if (job.status != "failed" || job.source_kind == kSourceCloudBuffer) continue;
      auto input = deserialize_book_ingest_input(job.input_json);
      if (!input) continue;
      rebase_ingest_input(*input, data_directory);
      std::string relative = relative_book_storage_path(
          data_directory,
          fs::path(std::string(trim_unicode_whitespace(input->incoming_source_path))));
      // Limits the cleanup to files under the incoming prefix. A job may name a file elsewhere,
      // which must survive, and the bare prefix names no file at all.
      if (relative.size() > kIncomingPrefix.size() && relative.starts_with(kIncomingPrefix)) {
        staged.insert(relative);
      }
    }
  }
  {
    auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
    // Failed cloud buffer jobs are spared by this statement; only the orphaned ones are removed,
    // by the call that follows.
    auto del = BQ_TRY(
        conn.prepare("DELETE FROM book_import_jobs WHERE status = 'failed' AND source_kind != ?1"));
    del.bind_all(kSourceCloudBuffer);
    BQ_CHECK(del.run());
    BQ_TRY(delete_orphaned_cloud_buffer_import_jobs(conn, data_directory));
    // Index jobs are marked, not deleted, so they can still be retried. Those dismissed earlier
    // keep their first time.
    auto dismiss = BQ_TRY(conn.prepare(
        "UPDATE book_index_jobs SET dismissed_at = ?1, updated_at = ?1 WHERE status = 'failed' "
        "AND dismissed_at IS NULL"));
    dismiss.bind_all(now);
    BQ_CHECK(dismiss.run());
    BQ_CHECK(tx.commit());
  }
  // Collected after the commit, so that the deleted jobs no longer count as users of their files.
  auto referenced = collect_referenced_incoming_files(conn, data_directory);
  // With an incomplete list a file still in use could look free, so every staged file is kept and
  // the clearing still succeeds.
  if (!referenced || !referenced->complete) return {};
  for (const auto& relative : staged) {
    if (referenced->paths.count(relative)) continue;
    // The rows are already gone, so a file that cannot be removed is only logged and the others
    // are still tried.
    if (auto st = cleanup_incoming_staging(data_directory, relative); !st) {
      log::error("Failed to clean dismissed book import input {}: {}", relative,
                 st.error().display());
    }
  }
  return {};
}

}  // namespace bq::books
