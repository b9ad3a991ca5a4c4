// The database steps around book-file uploads: claiming a run's files and
// the books' metadata rows, recording stored content, failing what a run
// left over, and listing files submitted or uploaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/sync/local_state/upload_records.h"

namespace bq::sync::local_state {

// The compact receipt kept once a file's content is stored remotely: keys
// cloud_path, file_id, sha256, size_bytes, stored_at in this order.
std::string book_file_content_receipt_json(std::string_view file_id, std::string_view cloud_path,
                                           std::string_view sha256, int64_t size_bytes,
                                           int64_t stored_at);

// Claims due files for `run_id` (at most 100 per call, at least 1) and
// returns every file the run holds. An empty status filter means "pending"
// and "failed"; with `book_file_uuids` only those rows are considered.
Result<std::vector<CloudBookFileRecord>> claim_cloud_book_files_for_upload(
    db::Connection& conn, int64_t limit, const std::vector<std::string>& statuses,
    const std::optional<std::vector<std::string>>& book_file_uuids, std::string_view run_id,
    int64_t now);
// Oldest upload first; the limit is raised to at least 1.
Result<std::vector<CloudBookFileRecord>> list_uploaded_cloud_book_files(db::Connection& conn,
                                                                        int64_t limit);
// Files whose catalogue commit awaits confirmation, at most 500.
Result<std::vector<CloudBookFileRecord>> list_submitted_cloud_book_files(db::Connection& conn,
                                                                         int64_t limit);
Status mark_cloud_book_file_content_stored(db::Connection& conn, std::string_view uuid,
                                           std::string_view file_id, std::string_view cloud_path,
                                           std::string_view sha256, int64_t size_bytes,
                                           int64_t stored_at);
// Records the failure on every file the run still holds, in upload order;
// returns how many were recorded.
// Book files a run that is gone had claimed and was still sending: every
// locked 'uploading' row goes back to pending, to be sent again. Only for
// the holder of the account's run lease, which knows no other run is at
// work. Returns the number of rows released.
Result<int64_t> release_abandoned_cloud_book_file_uploads(db::Connection& conn, int64_t now);
Result<int64_t> fail_run_cloud_book_files(db::Connection& conn, std::string_view run_id,
                                          std::string_view error, int64_t now);
// Sends an uploaded file to the end of the upload queue, to be sent again;
// a row that is no longer 'uploaded' is left alone.
Status requeue_uploaded_cloud_book_file(db::Connection& conn, std::string_view uuid, int64_t now);
// Claims due metadata uploads of books that are not local-only, at most 50.
Result<std::vector<CloudSyncQueueItem>> claim_cloud_book_metadata_uploads(db::Connection& conn,
                                                                          int64_t limit,
                                                                          int64_t now);

}  // namespace bq::sync::local_state
