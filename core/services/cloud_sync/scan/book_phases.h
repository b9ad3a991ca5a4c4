// The book-file phases of a scan run: remote deletes, metadata batches, the
// remote presence check, buffered-book restore and the book upload. Their
// transfer steps are not built yet: each phase answers as a run in which
// it found nothing to do, so the scan keeps its order and its results stay
// well formed until they are.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/services/cloud_sync/host/sync_host.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

using sync::engine::FileBackedV3Store;

// Shared by the metadata batches and the book upload of one run.
struct BookUploadRunState {
  int64_t time_budget_seconds = 10;
  std::set<std::string> committed_books;
  bool slice_yielded = false;
};

struct BookUploadOptions {
  int64_t limit = 20;
  std::vector<std::string> statuses;
  bool retry_failed_only = false;
  bool diagnostics = false;
  bool activity = false;
};

Status run_remote_deletes(CloudSyncHost& host, FileBackedV3Store& engine, bool detailed_logging);
Status upload_book_metadata(CloudSyncHost& host, FileBackedV3Store& engine, bool detailed_logging,
                            BookUploadRunState& state);
Status check_remote_book_presence(CloudSyncHost& host, FileBackedV3Store& engine,
                                  bool detailed_logging);
// The books handed to the import queue.
Result<std::vector<std::string>> restore_cloud_book_buffers(CloudSyncHost& host,
                                                            FileBackedV3Store& engine,
                                                            ContentObjectStore& store,
                                                            bool detailed_logging);
// The first slice only (the retry form).
Result<sync::records::CloudUploadSummary> upload_cloud_book_files(
    CloudSyncHost& host, FileBackedV3Store& engine, ContentObjectStore& store,
    std::string_view provider_account_id, const BookUploadOptions& options,
    BookUploadRunState& state);
// Slices of the options' limit until the time budget is spent.
Result<sync::records::CloudUploadSummary> upload_cloud_book_files_in_slices(
    CloudSyncHost& host, FileBackedV3Store& engine, ContentObjectStore& store,
    std::string_view provider_account_id, const BookUploadOptions& options,
    BookUploadRunState& state);
// One pass over the claimed files, outside any run state (settling
// submitted uploads).
Result<sync::records::CloudUploadSummary> upload_cloud_book_files_once(
    CloudSyncHost& host, FileBackedV3Store& engine, ContentObjectStore& store,
    std::string_view provider_account_id, const BookUploadOptions& options);

}  // namespace bq::cloud_sync
