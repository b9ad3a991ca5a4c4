/*
 * Supplies the helpers that the book transfer phases use to classify failures, write log rows and
 * commit their own catalog records. A failed transfer's Error is reduced to a class by
 * named_transfer_failure, which book_file_failure bundles with the text and push outcome for the
 * book's record. FailedBooks separately gathers a count, one name and one class for the whole run.
 * Keys and object identifiers are trimmed here, so stray whitespace around a digest or path does
 * not produce a different value.
 */
#include "core/services/cloud_sync/scan/book_phase_support.h"

#include <fmt/format.h>

#include "core/services/cloud_sync/scan/push_activity.h"
#include "core/sync/records/activity/activity_item.h"
#include "core/sync/records/activity/log_details.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::cloud_sync {

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

bool step_not_available(const Error& error) { return error.code == kHostStepNotAvailableCode; }

void FailedBooks::note(std::string_view title, std::string_view book_uuid) {
  // Later books only raise the count. Noting a blank title with uuid "b-1" and then "Atlas" gives
  // a count of 2 while first_ stays "b-1".
  if (count_++ > 0) return;
  first_ = trimmed(title);
  if (first_.empty()) first_ = std::string(book_uuid);
}

void FailedBooks::note_failure_class(std::string_view error_class) {
  // Kept independently of first_: when the first book's failure had no class, the class held here
  // can come from a later book.
  if (!failure_class_) failure_class_ = std::string(error_class);
}

// Goes from the most specific answer to the least, and the order matters. A full store answering
// 507 would also satisfy the status test at the end, so quota and named classes are tried first. A
// plain 503 with no named class ends as kRemoteWriteRefused, and a failure without an HTTP status
// counts as 0 and gets no class.
std::optional<std::string> named_transfer_failure(const Error& error) {
  // The book's own file is gone: no run sends it until the user acts.
  if (error.code == "book_file_missing") return error.code;
  const auto* storage = sync::records::find_remote_error_cause(error);
  if (storage == nullptr) return std::nullopt;
  const auto* remote = std::get_if<domain::file_backed::RemoteFailure>(storage);
  if (remote == nullptr) return std::nullopt;
  if (remote->error.kind == domain::CloudRemoteErrorKind::StorageQuotaExceeded) {
    return "storage_full";
  }
  if (auto named = sync::storage::named_failure_class(remote->error)) return std::string(*named);
  // The server answered the upload with an error (a refusal, a busy or
  // failing server) rather than storing the file.
  if (remote->error.http_status.value_or(0) >= 300) {
    return std::string(error_code::kRemoteWriteRefused);
  }
  return std::nullopt;
}

sync::local_state::BookFileFailure book_file_failure(const Error& error, std::string text) {
  return {std::move(text), named_transfer_failure(error),
          sync::local_state::push_outcome_of(error)};
}

std::string FailedBooks::describe(std::string_view done) const {
  return sync::storage::failed_books_detail(first_, count_, done);
}

Status BookPhaseLog::write(std::string_view run_id, std::optional<std::string> file_key,
                           std::string_view stage, std::string_view level, std::string message,
                           const nlohmann::json& details) const {
  // A suppressed row counts as success, so callers need not check diagnostics themselves. A failed
  // append, by contrast, is returned to the caller.
  if (level != "error" && !diagnostics) return {};
  sync::local_state::CloudSyncLogEntry entry;
  entry.run_id = std::string(run_id);
  entry.file_key = std::move(file_key);
  entry.stage = std::string(stage);
  entry.level = std::string(level);
  entry.message = std::move(message);
  entry.details_json = sync::records::serialize_log_details(details);
  entry.created_at = host.now_unix_seconds();
  return host.append_sync_log(entry);
}

// For example, "b-1" with " ab12 " gives "b-1:ab12", and a digest of only whitespace gives "b-1"
// with no trailing colon.
std::string book_file_key(std::string_view book_uuid, std::string_view sha256) {
  const std::string digest = trimmed(sha256);
  if (digest.empty()) return std::string(book_uuid);
  return std::string(book_uuid) + ":" + digest;
}

std::string book_file_key(const CloudBookFileRecord& row) {
  return book_file_key(row.book_uuid, row.sha256.value_or(""));
}

sync::records::CloudBookFileCatalogEntry file_entry_with_book_time(
    sync::records::CloudBookFileCatalogEntry file,
    const sync::records::CloudBookCatalogEntry& book) {
  // Raises the file's time and never lowers it: book 200 and file 150 give 200, book 150 and file
  // 200 stay 200. A missing file time compares as 0, and a book without a time changes nothing.
  if (book.source_updated_at && *book.source_updated_at > file.source_updated_at.value_or(0)) {
    file.source_updated_at = book.source_updated_at;
  }
  return file;
}

std::optional<std::string> book_object_identifier(const CloudBookFileRecord& row) {
  // The choice depends on file_id being present, not on its text: a present but blank file_id
  // yields none, and cloud_path is not consulted.
  const std::optional<std::string>& raw = row.file_id ? row.file_id : row.cloud_path;
  if (!raw) return std::nullopt;
  std::string id = trimmed(*raw);
  if (id.empty()) return std::nullopt;
  return id;
}

nlohmann::json queue_row_details(const CloudSyncQueueItem& row) {
  return {{"uuid", row.uuid},
          {"entity_type", row.entity_type},
          {"entity_uuid", row.entity_uuid},
          {"operation", row.operation},
          {"status", row.status},
          {"attempt_count", row.attempt_count},
          {"last_error", row.last_error ? nlohmann::json(*row.last_error) : nlohmann::json()}};
}

nlohmann::json queue_rows_to_task_list(const std::vector<CloudSyncQueueItem>& rows) {
  // Starting from an explicit array makes an empty queue serialize as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& row : rows) list.push_back(queue_row_details(row));
  return list;
}

std::optional<CloudSyncActivityGuard> begin_book_activity(CloudSyncHost& host,
                                                          std::string_view kind,
                                                          std::string_view status,
                                                          std::string_view entity_uuid,
                                                          std::optional<std::string_view> book) {
  std::vector<CloudSyncActivityItem> items{
      sync::records::new_cloud_activity(kind, status, entity_uuid, book)};
  return begin_cloud_sync_activity(host, std::move(items));
}

std::optional<CloudSyncActivityGuard> begin_metadata_activity(CloudSyncHost& host) {
  return begin_push_activity(host, {"metadata"});
}

Result<std::vector<sync::engine::CloudSyncPushRejection>> commit_own_catalog_entries(
    CloudSyncHost& host, sync::engine::FileBackedV3Store& engine,
    std::vector<sync::records::CloudBookCatalogEntry>& books,
    const std::vector<sync::records::CloudBookFileCatalogEntry>& files) {
  sync::engine::SourceExtensions sources;
  for (const auto& book : books) {
    // Deleted books are skipped, and so are those at revision "v3". A missing revision counts as
    // "v3", so only live books that state another revision get a source lookup.
    if (book.deleted_at || book.text_epub_revision.value_or("v3") != "v3") continue;
    // The lookups run before the activity begins and before the commit, so a failed one ends the
    // call with nothing committed.
    sources[book.book_uuid] = BQ_TRY(host.book_source_extension(book.book_uuid));
  }
  // The guard is held in a named local so that it lives until the commit has returned; an unnamed
  // temporary would be destroyed before the commit started.
  auto activity = begin_metadata_activity(host);
  return engine.commit_catalog_entries_checked(books, files, sources);
}

}  // namespace bq::cloud_sync
