// Bulk passes over the index job table: forced rebuilds of every book or of
// listed books, the repair of books whose index is incomplete, and the
// recovery of interrupted jobs. They only queue jobs and ask the queue signal
// for the worker; the worker does the indexing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/search/search_index_store.h"
#include "core/services/books/queue_signal.h"
#include "core/utils/error.h"

namespace bq::book_index {

inline constexpr size_t kIndexQueueBatchSize = 64;
inline constexpr std::string_view kRebuildWorkKind = "book_index_rebuild";
inline constexpr std::string_view kIndexWorkKind = "book_index";

struct IndexQueueResult {
  std::vector<db::BookIndexJob> jobs;
  books::QueueWake wake = books::QueueWake::None;
};

struct IndexRepairResult {
  uint64_t queued = 0;
  books::QueueWake wake = books::QueueWake::None;
};

// Every book with a source path, but for those `complete_in` (when given)
// accounts for already and that no job is indexing (book_index_complete).
Result<IndexQueueResult> queue_index_rebuild_for_all_books(
    books::BookImportRuntimeState& signal, db::Connection& conn, std::string_view data_directory,
    int64_t now, search::SearchIndexHandle* complete_in = nullptr);

// Entries are trimmed; blanks and repeats dropped; books without a source
// path skipped.
Result<IndexQueueResult> queue_index_rebuild_for_books(books::BookImportRuntimeState& signal,
                                                       db::Connection& conn,
                                                       std::string_view data_directory,
                                                       const std::vector<std::string>& book_uuids,
                                                       int64_t now);

Result<IndexRepairResult> repair_book_indexes(books::BookImportRuntimeState& signal,
                                              db::Connection& conn,
                                              search::SearchIndexHandle& index,
                                              std::string_view data_directory, int64_t now);

// Puts running and waiting jobs back in the queue under `data_directory`,
// unless a worker is running or another process held the data folder at
// this one's start (signal.other_process_at_start); asks for the worker
// while jobs are active.
Result<books::QueueWake> recover_book_index_jobs(books::BookImportRuntimeState& signal,
                                                 db::Connection& conn,
                                                 std::string_view data_directory, int64_t now);

// Whether the book's manifest file and index documents account for it.
Result<bool> book_index_complete(db::Connection& conn, search::SearchIndexHandle& index,
                                 const db::BookIndexState& state,
                                 const std::filesystem::path& data_directory);

// Lock failures of the full-text index as stored in a job's last error.
bool is_index_lock_failure_text(std::string_view text);

}  // namespace bq::book_index
