// Keeping the full-text index as a whole in step with the library: the pass
// that completes what is missing (a full pass while the index carries its
// rebuild-required marker) and the reset that starts from an empty index.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/search/search_index_store.h"
#include "core/services/books/queue_signal.h"
#include "core/utils/error.h"

namespace bq::book_index {

struct SearchIndexMaintenanceReport {
  // Rebuild jobs queued by a full pass.
  std::vector<db::BookIndexJob> queued_jobs;
  books::QueueWake worker_action = books::QueueWake::None;
  uint64_t notes_rebuilt = 0;
  uint64_t detached_books_cleared = 0;
  uint64_t books_scheduled = 0;
};

// Spawn when either is Spawn, else Active when either is Active, else None.
books::QueueWake combine_queue_wakes(books::QueueWake a, books::QueueWake b);

Result<uint64_t> rebuild_all_note_search_documents(db::Connection& conn,
                                                   search::SearchIndexHandle& index);

Result<SearchIndexMaintenanceReport> schedule_missing_search_indexing(
    books::BookImportRuntimeState& signal, db::Connection& conn, search::SearchIndexHandle& index,
    std::string_view data_directory, int64_t now);

Result<SearchIndexMaintenanceReport> reset_search_index(books::BookImportRuntimeState& signal,
                                                        db::Connection& conn,
                                                        search::SearchIndexHandle& index,
                                                        std::string_view data_directory,
                                                        int64_t now);

}  // namespace bq::book_index
