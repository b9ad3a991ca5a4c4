/*
 * Decides which books need indexing and writes their job rows, then asks the queue signal for a
 * worker. A book's state is judged from four places: its job row, its recorded length, its
 * manifest file and its documents in the index. Rebuilds and repairs go through the same batching
 * helper, and the worker is asked for after the batches, once per pass. Recovery instead resets
 * interrupted rows in one statement, under the worker's mutex.
 */
#include "core/services/book_index/index_passes.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/db/rows/books/book_rows.h"
#include "core/search/index_operations.h"
#include "core/services/book_index/index_attempt.h"
#include "core/services/book_index/index_manifest.h"
#include "core/services/books/retry_clear.h"
#include "core/utils/text.h"

namespace bq::book_index {
namespace {

namespace fs = std::filesystem;

// Runs `body` for each item in batches, each in its own immediate
// transaction unless the caller's transaction is open.
template <class Item, class Body>
Status in_batches(db::Connection& conn, const std::vector<Item>& items, Body body) {
  // 130 items make three batches: 0 to 63, 64 to 127, and 128 to 129. Short transactions let other
  // writers in between them.
  for (size_t start = 0; start < items.size(); start += kIndexQueueBatchSize) {
    const size_t end = std::min(items.size(), start + kIndexQueueBatchSize);
    std::optional<db::Transaction> owned;
    // Inside a caller's transaction no batch commits or rolls back by itself; both are left to the
    // caller.
    if (!conn.in_transaction()) {
      owned.emplace(BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate)));
    }
    for (size_t i = start; i < end; ++i) {
      auto st = body(items[i]);
      if (!st) {
        // Undoes the current batch only; the batches before it are already committed.
        if (owned) (void)owned->rollback();
        return st;
      }
    }
    if (owned) BQ_CHECK(owned->commit());
  }
  return {};
}

Result<IndexQueueResult> queue_rebuilds(books::BookImportRuntimeState& signal, db::Connection& conn,
                                        std::string_view data_directory,
                                        const std::vector<std::string>& book_uuids, int64_t now) {
  IndexQueueResult result;
  BQ_CHECK(in_batches(conn, book_uuids, [&](const std::string& uuid) -> Status {
    result.jobs.push_back(BQ_TRY(
        db::enqueue_book_index_job(conn, uuid, data_directory, kRebuildWorkKind, now, true)));
    return {};
  }));
  // Asked for after the rows are written, so that a woken worker finds them. With no jobs the wake
  // stays None.
  if (!result.jobs.empty()) result.wake = books::request_index_work(signal);
  return result;
}

Result<bool> regular_file(const fs::path& path) {
  std::error_code ec;
  // The error code form does not throw: a missing file and a failed lookup both give false, not an
  // error.
  const auto status = fs::status(path, ec);
  return !ec && fs::is_regular_file(status);
}

// A book's job as the repair pass first saw it. Both optionals are empty for a book without a job.
struct Remembered {
  std::string book_uuid;
  std::optional<int64_t> generation;
  std::optional<std::string> status;
};

Result<bool> unchanged_since_read(db::Connection& conn, const Remembered& book) {
  // `IS` also matches NULL with NULL, so a book that had no job and still has none counts as
  // unchanged. A book deleted since, or one whose path became blank, gives false.
  auto st = BQ_TRY(conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM books b LEFT JOIN book_index_jobs j ON j.book_uuid = b.uuid "
      "WHERE b.uuid = ?1 AND TRIM(b.path) <> '' AND j.generation IS ?2 AND j.status IS ?3)"));
  st.bind_all(book.book_uuid, book.generation, book.status);
  BQ_TRY(st.step());
  return st.boolean(0);
}

Status settle_failed_job(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  // The status condition leaves alone a job that has moved on since it was listed. Raising the
  // generation makes a result still under way for the old one stale.
  auto st = BQ_TRY(conn.prepare(
      "UPDATE book_index_jobs SET status = 'done', last_error = NULL, failure_code = NULL, "
      "next_attempt_at = NULL, completed_at = ?2, dismissed_at = NULL, "
      "generation = generation + 1, updated_at = ?2 WHERE book_uuid = ?1 AND status = 'failed'"));
  st.bind_all(book_uuid, now);
  return st.run();
}

// False for a book without a job, as for a done or failed one.
bool active_status(const std::optional<std::string>& status) {
  return status && (*status == "queued" || *status == "running" || *status == "retry_wait");
}

}  // namespace

bool is_index_lock_failure_text(std::string_view text) {
  // Searched for anywhere in the text, since a stored error carries the lock message behind a
  // prefix of its own.
  return text.find("Failed to acquire Lockfile: LockBusy") != std::string_view::npos ||
         text.find("Could not acquire lock as it is already held") != std::string_view::npos ||
         search::is_lock_busy_text(text);
}

Result<IndexQueueResult> queue_index_rebuild_for_all_books(books::BookImportRuntimeState& signal,
                                                           db::Connection& conn,
                                                           std::string_view data_directory,
                                                           int64_t now,
                                                           search::SearchIndexHandle* complete_in) {
  const fs::path directory{std::string(data_directory)};
  std::vector<std::string> uuids;
  for (const auto& state : BQ_TRY(db::list_book_index_states(conn))) {
    if (!state.has_source_path) continue;
    // The active check comes first: a book with an active job is queued whatever the index holds,
    // and the index is not asked about it.
    if (complete_in && !active_status(state.job_status) &&
        BQ_TRY(book_index_complete(conn, *complete_in, state, directory)))
      continue;
    uuids.push_back(state.book_uuid);
  }
  return queue_rebuilds(signal, conn, data_directory, uuids, now);
}

Result<IndexQueueResult> queue_index_rebuild_for_books(books::BookImportRuntimeState& signal,
                                                       db::Connection& conn,
                                                       std::string_view data_directory,
                                                       const std::vector<std::string>& book_uuids,
                                                       int64_t now) {
  std::vector<std::string> wanted;
  for (const auto& uuid : book_uuids) {
    const auto trimmed = trim_unicode_whitespace(uuid);
    if (!trimmed.empty()) wanted.emplace_back(trimmed);
  }
  // Sorted first because `unique` drops only neighbouring repeats. The list " b1 ", "b1", "",
  // "b2", "missing" becomes b1, b2, missing.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return IndexQueueResult{};
  std::vector<std::string> uuids;
  // A uuid the library does not know brings no row back and is skipped without an error.
  for (const auto& book : BQ_TRY(db::get_books_by_uuids(conn, wanted))) {
    if (!is_blank(book.path)) uuids.push_back(book.uuid);
  }
  return queue_rebuilds(signal, conn, data_directory, uuids, now);
}

Result<bool> book_index_complete(db::Connection& conn, search::SearchIndexHandle& index,
                                 const db::BookIndexState& state, const fs::path& data_directory) {
  (void)conn;
  // A recorded length of zero passes this check; only a missing one makes the book incomplete.
  if (!state.has_readable_chars) return false;
  const fs::path manifest_path = book_index_manifest_path(data_directory, state.book_uuid);
  if (!BQ_TRY(regular_file(manifest_path))) return false;
  // With documents in the index the manifest need only exist; its content is not read.
  if (BQ_TRY(search::check_book_search_index(index, state.book_uuid))) return true;
  std::ifstream in(manifest_path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  auto manifest = parse_markdown_manifest(text.str());
  // A book without documents is complete only if its manifest names it and counts no sections, as
  // for a book with no text. One that cannot be parsed makes the book incomplete rather than
  // failing the pass.
  return manifest && manifest->section_count == 0 && manifest->book_uuid == state.book_uuid;
}

Result<IndexRepairResult> repair_book_indexes(books::BookImportRuntimeState& signal,
                                              db::Connection& conn,
                                              search::SearchIndexHandle& index,
                                              std::string_view data_directory, int64_t now) {
  const fs::path directory{std::string(data_directory)};
  std::vector<Remembered> remembered;
  IndexRepairResult result;
  for (const auto& state : BQ_TRY(db::list_book_index_states(conn))) {
    if (!state.has_source_path) {
      if (BQ_TRY(search::check_book_search_index(index, state.book_uuid))) {
        // An empty list replaces the book's documents, which removes them from the index.
        BQ_CHECK(search::index_book_search_documents(index, state.book_uuid, {}));
      }
      continue;
    }
    if (active_status(state.job_status)) continue;
    const bool complete = BQ_TRY(book_index_complete(conn, index, state, directory));
    // A failed job is settled if the book is complete after all, and requeued if the index or the
    // library's files were at fault. Otherwise it stays failed, so a bad book is not tried again
    // at every repair.
    if (state.job_status == "failed") {
      if (complete) {
        BQ_CHECK(settle_failed_job(conn, state.book_uuid, now));
      } else if (state.failure_error && (is_index_lock_failure_text(*state.failure_error) ||
                                         is_index_fault_text(*state.failure_error))) {
        if (BQ_TRY(books::requeue_failed_index_job(conn, state.book_uuid, now))) ++result.queued;
      }
      continue;
    }
    // Only noted here: the file and index checks run before the write transactions open, and the
    // book's state is checked again inside them.
    if (!complete) remembered.push_back({state.book_uuid, state.job_generation, state.job_status});
  }

  BQ_CHECK(in_batches(conn, remembered, [&](const Remembered& book) -> Status {
    if (!BQ_TRY(unchanged_since_read(conn, book))) return {};
    BQ_TRY(db::enqueue_book_index_job(conn, book.book_uuid, data_directory, kIndexWorkKind, now,
                                      false));
    ++result.queued;
    return {};
  }));

  // Jobs queued earlier need a worker too, even when this pass added none.
  if (result.queued != 0 || BQ_TRY(db::has_active_book_index_jobs(conn))) {
    result.wake = books::request_index_work(signal);
  }
  return result;
}

Result<books::QueueWake> recover_book_index_jobs(books::BookImportRuntimeState& signal,
                                                 db::Connection& conn,
                                                 std::string_view data_directory, int64_t now) {
  {
    // Held from the check through the update, so `running` cannot change under this mutex between
    // the two.
    std::lock_guard lock(signal.index_worker_mutex);
    if (!signal.index_worker.running && !signal.other_process_at_start) {
      // A running job gets its interrupted attempt back (2 becomes 1, 0 stays 0) and a note as its
      // last error; a waiting one keeps both its count and its error. A queued job is touched only
      // if it belongs to another folder.
      auto st = BQ_TRY(conn.prepare(
          "UPDATE book_index_jobs SET app_directory = ?1, "
          "status = CASE WHEN status IN ('running', 'retry_wait') THEN 'queued' ELSE status END, "
          "attempt_count = CASE WHEN status = 'running' THEN MAX(attempt_count - 1, 0) "
          "ELSE attempt_count END, "
          "claimed_at = CASE WHEN status IN ('running', 'retry_wait') THEN NULL ELSE claimed_at "
          "END, "
          "next_attempt_at = CASE WHEN status IN ('running', 'retry_wait') THEN NULL "
          "ELSE next_attempt_at END, "
          "last_error = CASE WHEN status = 'running' THEN ?3 ELSE last_error END, "
          "failure_code = NULL, updated_at = ?2 "
          "WHERE status IN ('running', 'retry_wait') OR (status = 'queued' AND app_directory <> "
          "?1)"));
      st.bind_all(data_directory, now, db::kRecoveredIndexTaskError);
      BQ_CHECK(st.run());
    }
  }
  if (BQ_TRY(db::has_active_book_index_jobs(conn))) return books::request_index_work(signal);
  return books::QueueWake::None;
}

}  // namespace bq::book_index
