// The upload record of each synchronised book's file in `cloud_book_files`:
// the failure and back-off rule, the due records in upload order, and the
// repair run at the start of every sync scan, which also returns abandoned
// queue rows and uploads and gives every book with a file its record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/sync/local_state/sync_queue.h"

namespace bq::sync::local_state {

using CloudBookFileRecord = db::CloudBookFileRow;

// Claims older than this count as abandoned.
inline constexpr int64_t kStaleClaimSeconds = 300;

Status reconcile_cloud_book_files(db::Connection& conn, const std::filesystem::path& app_data_dir,
                                  int64_t now);
// What an upload of a book's file failed with: the text its record and the
// log keep, and the class of a failure the user can tell apart
// ("storage_full", "book_file_missing", ...), none for the others.
struct BookFileFailure {
  std::string text;
  std::optional<std::string> error_class;
  // How the record settles: kDeferred puts it back without spending an
  // attempt (a commit another writer won), kTooLarge blocks it, kFailed
  // fails it with back-off.
  PushOutcome outcome = PushOutcome::kFailed;
};

// Oversized payloads block the record; a record whose content is already
// stored retries only its catalog commit, every 30 seconds; others fail with
// the queue's back-off.
Status record_cloud_book_file_failure(db::Connection& conn, std::string_view uuid,
                                      const BookFileFailure& failure, int64_t now);
// Empty: "pending", "failed". "catalog_pending" brings "content_stored".
Result<std::vector<std::string>> normalize_book_file_status_filter(
    const std::vector<std::string>& statuses);
// The due records among `uuids` (records of local-only books left out), in
// upload order, at most `limit` (1 to 100).
Result<std::vector<CloudBookFileRecord>> load_due_cloud_book_files(
    db::Connection& conn, int64_t limit, const std::vector<std::string>& status_filter,
    const std::vector<std::string>& uuids, int64_t now);
Result<int64_t> next_cloud_book_file_queue_position(db::Connection& conn);

// An upload of a book's file that failed and waits to be tried again: still
// owed by this device. `book` is the book's title, else its uuid.
struct OwedBookUpload {
  std::string book;
  std::string last_error;
  // The class its failure was recorded with.
  std::optional<std::string> error_class;
  std::optional<int64_t> next_attempt_at;
};
// The owed uploads ('failed', or 'catalog_pending' after a failed commit),
// local-only books left out, in upload order.
Result<std::vector<OwedBookUpload>> list_owed_book_uploads(db::Connection& conn);
// A book given its file again (`local_path`): its failed uploads (one that
// found the file gone among them) are due at once, and one not yet stored
// that names a file the book no longer has goes, so no run owes it.
Status renew_book_file_uploads(db::Connection& conn, std::string_view book_uuid,
                               std::string_view local_path, int64_t now);
Result<bool> book_row_exists(db::Connection& conn, std::string_view book_uuid);

}  // namespace bq::sync::local_state
