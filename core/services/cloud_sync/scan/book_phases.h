// The book-file phases of a scan run: remote deletes, metadata batches, the
// remote presence check, buffered-book restore, the book upload in slices
// with the settle of submitted uploads and the catalog commit of stored
// files, and the download of one book file.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/services/cloud_sync/host/sync_host.h"
#include "core/services/cloud_sync/scan/book_phase_support.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

using sync::engine::FileBackedV3Store;

// Shared by the metadata batches, every upload call of one run and the
// catalog commit.
struct BookUploadRunState {
  // How long the slice loop and the metadata batches keep starting new work.
  std::optional<int64_t> time_budget_seconds = 10;
  // Books whose catalog record this run has committed already.
  std::set<std::string> committed_books;
  // Work stopped for the budget or the round limit.
  bool slice_yielded = false;
  // The book files whose upload failed, over every call of the run.
  FailedBooks failed_uploads;
};

struct BookUploadOptions {
  std::optional<int64_t> limit;
  std::optional<std::vector<std::string>> statuses;
  bool retry_failed_only = false;
  bool diagnostics = false;
  bool activity = false;
  std::optional<std::vector<std::string>> file_uuids;
};

// One stored book file waiting for its catalog records.
struct BookFileCommitEntry {
  sync::records::CloudBookCatalogEntry book;
  sync::records::CloudBookFileCatalogEntry file;
  std::string file_uuid;
  std::string book_uuid;
  std::string title;
  std::string file_id;
  std::string cloud_path;
};

// What the settle of submitted uploads did.
struct SubmittedSettleCounts {
  int64_t checked = 0;
  int64_t uploaded = 0;
  int64_t in_progress = 0;
  int64_t failed = 0;
};

// What one presence check found and repaired.
struct PresenceCheckCounts {
  int64_t listed = 0;
  int64_t requeued = 0;
  int64_t repaired = 0;
};

Status run_remote_deletes(CloudSyncHost& host, FileBackedV3Store& engine, ContentObjectStore& store,
                          bool detailed_logging);
// Deletes the objects that the engine's garbage collection does not manage.
Status delete_remote_objects(FileBackedV3Store& engine, ContentObjectStore& store,
                             std::vector<std::string> object_ids, int64_t now);
// The number of books whose catalog entry was committed.
Result<int64_t> upload_book_metadata(CloudSyncHost& host, FileBackedV3Store& engine,
                                     bool detailed_logging, BookUploadRunState& state);
Result<PresenceCheckCounts> check_remote_book_presence(CloudSyncHost& host,
                                                       FileBackedV3Store& engine,
                                                       ContentObjectStore& store,
                                                       bool detailed_logging);
// The books other devices asked to have sent again (their remote object
// was found damaged) that this device holds as uploaded: the damaged object
// is removed and the file queued for upload, and the request is cleared.
// The number of books queued so.
Result<int64_t> answer_book_repair_requests(CloudSyncHost& host, ContentObjectStore& store,
                                            bool detailed_logging);
// What a buffer restore did: the books handed to the import queue, and
// when some book's download or hand-over failed (each failure is recorded
// on its book, which is tried again later), an error that names the first
// such book and counts the others, so that the run says which book failed.
struct BufferRestoreOutcome {
  std::vector<std::string> restored;
  std::optional<Error> failure;
};
Result<BufferRestoreOutcome> restore_cloud_book_buffers(CloudSyncHost& host,
                                                        FileBackedV3Store& engine,
                                                        ContentObjectStore& store,
                                                        bool detailed_logging);
// One slice; the first slice of a run settles submitted uploads first.
Result<sync::records::CloudUploadSummary> upload_cloud_book_files(
    CloudSyncHost& host, FileBackedV3Store& engine, ContentObjectStore& store,
    std::string_view provider_account_id, const BookUploadOptions& options,
    BookUploadRunState& state, bool first_slice = true);
// Slices of the options' limit until the time budget is spent.
Result<sync::records::CloudUploadSummary> upload_cloud_book_files_in_slices(
    CloudSyncHost& host, FileBackedV3Store& engine, ContentObjectStore& store,
    std::string_view provider_account_id, const BookUploadOptions& options,
    BookUploadRunState& state);
// One first slice outside any run state (settling submitted uploads).
Result<sync::records::CloudUploadSummary> upload_cloud_book_files_once(
    CloudSyncHost& host, FileBackedV3Store& engine, ContentObjectStore& store,
    std::string_view provider_account_id, const BookUploadOptions& options);

Result<SubmittedSettleCounts> settle_submitted_book_uploads(CloudSyncHost& host,
                                                            FileBackedV3Store& engine,
                                                            ContentObjectStore& store,
                                                            bool diagnostics,
                                                            BookUploadRunState& state);

// Commits the batch's catalog records in one engine commit; the file-row
// uuids that were committed (refused files are blocked).
Result<std::set<std::string>> commit_book_file_catalog_batch(
    CloudSyncHost& host, FileBackedV3Store& engine, const std::vector<BookFileCommitEntry>& batch,
    BookUploadRunState& state);

// Fetches the entry's object into a staged file, checks its digest and
// renames it over the destination: "cloud-cache" in cache mode, else
// "CloudBookDownloads".
Result<sync::local_state::CloudBookDownloadedFile> download_file_backed_book_files(
    FileBackedV3Store& engine, ContentObjectStore& store,
    const sync::records::CloudBookFileCatalogEntry& entry, bool cache_mode);

}  // namespace bq::cloud_sync
