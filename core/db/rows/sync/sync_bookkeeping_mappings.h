// Row mappings of the small result sets that the synchronisation bookkeeping,
// the run driver, the status summary and the remote apply read: repair
// candidates, queue and intent rows, book files, download buffers, deferred
// remote records, local-only rules and other devices' reading positions.
// The first failing conversion is the row's error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/sync/sync_entity_mappings.h"
#include "core/json/record.h"

namespace bq::db {

// One reading position with its device, as the reader's position list shows it.
struct BookReadingPosition {
  // Tells apart devices that share a name; filled only by the per-book lists.
  std::optional<uint32_t> device_name_ordinal;
  std::string book_uuid;
  std::string device_uuid;
  std::optional<std::string> device_name;
  std::optional<std::string> device_kind;
  int64_t last_read_at = 0;
  std::optional<std::string> last_cfi;
  std::optional<std::string> last_href;
  std::optional<std::string> last_chapter_label;
  std::optional<double> last_percentage;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  std::string sync_status;
  std::optional<int64_t> last_synced_at;
  std::optional<std::string> last_sync_error;

  bool operator==(const BookReadingPosition&) const = default;
};

BQ_JSON_RECORD(BookReadingPosition, "BookReadingPosition",
               field("device_name_ordinal", &BookReadingPosition::device_name_ordinal,
                     null_when_absent),
               field("book_uuid", &BookReadingPosition::book_uuid),
               field("device_uuid", &BookReadingPosition::device_uuid),
               field("device_name", &BookReadingPosition::device_name, null_when_absent),
               field("device_kind", &BookReadingPosition::device_kind, null_when_absent),
               field("last_read_at", &BookReadingPosition::last_read_at),
               field("last_cfi", &BookReadingPosition::last_cfi, null_when_absent),
               field("last_href", &BookReadingPosition::last_href, null_when_absent),
               field("last_chapter_label", &BookReadingPosition::last_chapter_label,
                     null_when_absent),
               field("last_percentage", &BookReadingPosition::last_percentage, null_when_absent),
               field("updated_at", &BookReadingPosition::updated_at),
               field("deleted_at", &BookReadingPosition::deleted_at, null_when_absent),
               field("sync_status", &BookReadingPosition::sync_status),
               field("last_synced_at", &BookReadingPosition::last_synced_at, null_when_absent),
               field("last_sync_error", &BookReadingPosition::last_sync_error, null_when_absent))

// A `cloud_book_files` row.
struct CloudBookFileRow {
  std::string uuid;
  std::string book_uuid;
  std::string local_path;
  std::optional<std::string> file_id;
  std::optional<std::string> cloud_path;
  std::optional<std::string> sha256;
  int64_t size_bytes = 0;
  std::string mime;
  std::string status;
  std::optional<std::string> last_error;
  std::optional<int64_t> uploaded_at;
  int64_t updated_at = 0;

  bool operator==(const CloudBookFileRow&) const = default;
};

// A `cloud_sync_queue` row.
struct CloudSyncQueueItem {
  std::string uuid;
  std::string entity_type;
  std::string entity_uuid;
  std::optional<std::string> book_uuid;
  std::string operation;
  std::string direction;
  std::string status;
  int64_t priority = 0;
  int64_t attempt_count = 0;
  std::optional<int64_t> next_attempt_at;
  std::optional<int64_t> locked_at;
  std::optional<std::string> last_error;
  std::string payload_json;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  bool operator==(const CloudSyncQueueItem&) const = default;
};

// A `cloud_sync_intents` row with its two JSON lists parsed.
struct CloudSyncIntentRow {
  std::string id;
  std::string account_key;
  std::vector<std::string> scopes;
  std::vector<std::string> entity_keys;
  int64_t earliest_at = 0;
  bool requires_scan = false;
  std::string coalesce_key;
  std::string reason;
  std::string evidence_json;
  std::string status;
  std::optional<std::string> run_id;
  int64_t created_at = 0;
  int64_t updated_at = 0;

  bool operator==(const CloudSyncIntentRow&) const = default;
};

struct BookObligationCandidate {
  std::string book_uuid;
  bool has_active_scan_intent = false;
  bool operator==(const BookObligationCandidate&) const = default;
};

struct StaleRunningIntent {
  std::string intent_id;
  std::string coalesce_key;
  bool operator==(const StaleRunningIntent&) const = default;
};

struct DuplicatedQueueEntity {
  std::string entity_type;
  std::string entity_uuid;
  bool operator==(const DuplicatedQueueEntity&) const = default;
};

struct OpenContentConflict {
  std::string uuid;
  std::string local_snapshot_json;
  std::string remote_snapshot_json;
  bool operator==(const OpenContentConflict&) const = default;
};

struct DevicePositionStatus {
  std::string book_uuid;
  std::string device_uuid;
  std::string sync_status;
  bool operator==(const DevicePositionStatus&) const = default;
};

// A local-only book ("book") or group rule ("folder", "tag").
struct LocalOnlyEntry {
  std::string kind;
  std::string value;
  std::string title;
  std::optional<std::string> author;
  bool operator==(const LocalOnlyEntry&) const = default;
};

struct BookUploadStatusRow {
  std::string uuid;
  std::string book_uuid;
  std::string status;
  int64_t attempt_count = 0;
  std::optional<int64_t> locked_at;
  std::optional<int64_t> next_attempt_at;
  std::optional<std::string> last_error;
  int64_t queued_at = 0;
  int64_t queue_position = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> uploaded_at;
  bool operator==(const BookUploadStatusRow&) const = default;
};

struct BookDownloadStatusRow {
  std::string uuid;
  std::string book_uuid;
  std::string status;
  int64_t priority = 0;
  int64_t attempt_count = 0;
  std::optional<int64_t> locked_at;
  std::optional<int64_t> next_attempt_at;
  std::optional<std::string> last_error;
  int64_t updated_at = 0;
  std::optional<int64_t> completed_at;
  bool operator==(const BookDownloadStatusRow&) const = default;
};

// A `cloud_book_buffer` row: one book waiting for download.
struct CloudBookBufferRow {
  std::string uuid;
  std::string book_uuid;
  std::string status;
  int64_t priority = 0;
  int64_t attempt_count = 0;
  std::optional<int64_t> next_attempt_at;
  std::optional<int64_t> locked_at;
  std::optional<std::string> last_error;
  std::string book_json;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> completed_at;
  bool operator==(const CloudBookBufferRow&) const = default;
};

// A `cloud_book_buffer_files` row: one file of a book download.
struct CloudBookBufferFileRow {
  std::string uuid;
  std::string book_uuid;
  std::string sha256;
  std::string status;
  std::optional<std::string> staging_path;
  std::optional<std::string> download_json;
  std::string file_json;
  std::optional<std::string> last_error;
  int64_t updated_at = 0;
  bool operator==(const CloudBookBufferFileRow&) const = default;
};

struct DeferredRemoteRecord {
  std::string uuid;
  std::string scope;
  std::string entity_type;
  std::string payload_json;
  bool operator==(const DeferredRemoteRecord&) const = default;
};

struct RecentDeviceReading {
  LibraryBook book;
  BookReadingPosition position;
};

struct BookFileCandidate {
  std::string uuid;
  std::string title;
  std::string path;
  std::string mime_type;
  bool operator==(const BookFileCandidate&) const = default;
};

// A stored reading position with the device columns its kind is told from.
struct StoredReadingPosition : BookReadingPosition {
  std::optional<std::string> platform;
  std::optional<std::string> model;
  std::optional<std::string> stored_kind;
};
BQ_ROW_RECORD(StoredReadingPosition, column("book_uuid", &StoredReadingPosition::book_uuid),
              column("device_uuid", &StoredReadingPosition::device_uuid),
              column("device_name", &StoredReadingPosition::device_name),
              column("platform", &StoredReadingPosition::platform),
              column("model", &StoredReadingPosition::model),
              column("last_read_at", &StoredReadingPosition::last_read_at),
              column("last_cfi", &StoredReadingPosition::last_cfi),
              column("last_href", &StoredReadingPosition::last_href),
              column("last_chapter_label", &StoredReadingPosition::last_chapter_label),
              column("last_percentage", &StoredReadingPosition::last_percentage),
              column("updated_at", &StoredReadingPosition::updated_at),
              column("deleted_at", &StoredReadingPosition::deleted_at),
              column("sync_status", &StoredReadingPosition::sync_status),
              column("last_synced_at", &StoredReadingPosition::last_synced_at),
              column("last_sync_error", &StoredReadingPosition::last_sync_error),
              column("device_kind", &StoredReadingPosition::stored_kind))

BQ_ROW_RECORD(CloudBookFileRow, column("uuid", &CloudBookFileRow::uuid),
              column("book_uuid", &CloudBookFileRow::book_uuid),
              column("local_path", &CloudBookFileRow::local_path),
              column("file_id", &CloudBookFileRow::file_id),
              column("cloud_path", &CloudBookFileRow::cloud_path),
              column("sha256", &CloudBookFileRow::sha256),
              column("size_bytes", &CloudBookFileRow::size_bytes),
              column("mime", &CloudBookFileRow::mime), column("status", &CloudBookFileRow::status),
              column("last_error", &CloudBookFileRow::last_error),
              column("uploaded_at", &CloudBookFileRow::uploaded_at),
              column("updated_at", &CloudBookFileRow::updated_at))
BQ_ROW_RECORD(CloudSyncQueueItem, column("uuid", &CloudSyncQueueItem::uuid),
              column("entity_type", &CloudSyncQueueItem::entity_type),
              column("entity_uuid", &CloudSyncQueueItem::entity_uuid),
              column("book_uuid", &CloudSyncQueueItem::book_uuid),
              column("operation", &CloudSyncQueueItem::operation),
              column("direction", &CloudSyncQueueItem::direction),
              column("status", &CloudSyncQueueItem::status),
              column("priority", &CloudSyncQueueItem::priority),
              column("attempt_count", &CloudSyncQueueItem::attempt_count),
              column("next_attempt_at", &CloudSyncQueueItem::next_attempt_at),
              column("locked_at", &CloudSyncQueueItem::locked_at),
              column("last_error", &CloudSyncQueueItem::last_error),
              column("payload_json", &CloudSyncQueueItem::payload_json),
              column("created_at", &CloudSyncQueueItem::created_at),
              column("updated_at", &CloudSyncQueueItem::updated_at))
BQ_ROW_RECORD(BookObligationCandidate, column("book_uuid", &BookObligationCandidate::book_uuid),
              column("has_active_scan_intent", &BookObligationCandidate::has_active_scan_intent))
BQ_ROW_RECORD(StaleRunningIntent, column("intent_id", &StaleRunningIntent::intent_id),
              column("coalesce_key", &StaleRunningIntent::coalesce_key))
BQ_ROW_RECORD(DuplicatedQueueEntity, column("entity_type", &DuplicatedQueueEntity::entity_type),
              column("entity_uuid", &DuplicatedQueueEntity::entity_uuid))
BQ_ROW_RECORD(OpenContentConflict, column("uuid", &OpenContentConflict::uuid),
              column("local_snapshot_json", &OpenContentConflict::local_snapshot_json),
              column("remote_snapshot_json", &OpenContentConflict::remote_snapshot_json))
BQ_ROW_RECORD(DevicePositionStatus, column("book_uuid", &DevicePositionStatus::book_uuid),
              column("device_uuid", &DevicePositionStatus::device_uuid),
              column("sync_status", &DevicePositionStatus::sync_status))
BQ_ROW_RECORD(LocalOnlyEntry, column("kind", &LocalOnlyEntry::kind),
              column("value", &LocalOnlyEntry::value), column("title", &LocalOnlyEntry::title),
              column("author", &LocalOnlyEntry::author))
BQ_ROW_RECORD(BookUploadStatusRow, column("uuid", &BookUploadStatusRow::uuid),
              column("book_uuid", &BookUploadStatusRow::book_uuid),
              column("status", &BookUploadStatusRow::status),
              column("attempt_count", &BookUploadStatusRow::attempt_count),
              column("locked_at", &BookUploadStatusRow::locked_at),
              column("next_attempt_at", &BookUploadStatusRow::next_attempt_at),
              column("last_error", &BookUploadStatusRow::last_error),
              column("queued_at", &BookUploadStatusRow::queued_at),
              column("queue_position", &BookUploadStatusRow::queue_position),
              column("updated_at", &BookUploadStatusRow::updated_at),
              column("uploaded_at", &BookUploadStatusRow::uploaded_at))
BQ_ROW_RECORD(BookDownloadStatusRow, column("uuid", &BookDownloadStatusRow::uuid),
              column("book_uuid", &BookDownloadStatusRow::book_uuid),
              column("status", &BookDownloadStatusRow::status),
              column("priority", &BookDownloadStatusRow::priority),
              column("attempt_count", &BookDownloadStatusRow::attempt_count),
              column("locked_at", &BookDownloadStatusRow::locked_at),
              column("next_attempt_at", &BookDownloadStatusRow::next_attempt_at),
              column("last_error", &BookDownloadStatusRow::last_error),
              column("updated_at", &BookDownloadStatusRow::updated_at),
              column("completed_at", &BookDownloadStatusRow::completed_at))
BQ_ROW_RECORD(CloudBookBufferRow, column("uuid", &CloudBookBufferRow::uuid),
              column("book_uuid", &CloudBookBufferRow::book_uuid),
              column("status", &CloudBookBufferRow::status),
              column("priority", &CloudBookBufferRow::priority),
              column("attempt_count", &CloudBookBufferRow::attempt_count),
              column("next_attempt_at", &CloudBookBufferRow::next_attempt_at),
              column("locked_at", &CloudBookBufferRow::locked_at),
              column("last_error", &CloudBookBufferRow::last_error),
              column("book_json", &CloudBookBufferRow::book_json),
              column("created_at", &CloudBookBufferRow::created_at),
              column("updated_at", &CloudBookBufferRow::updated_at),
              column("completed_at", &CloudBookBufferRow::completed_at))
BQ_ROW_RECORD(CloudBookBufferFileRow, column("uuid", &CloudBookBufferFileRow::uuid),
              column("book_uuid", &CloudBookBufferFileRow::book_uuid),
              column("sha256", &CloudBookBufferFileRow::sha256),
              column("status", &CloudBookBufferFileRow::status),
              column("staging_path", &CloudBookBufferFileRow::staging_path),
              column("download_json", &CloudBookBufferFileRow::download_json),
              column("file_json", &CloudBookBufferFileRow::file_json),
              column("last_error", &CloudBookBufferFileRow::last_error),
              column("updated_at", &CloudBookBufferFileRow::updated_at))
BQ_ROW_RECORD(CloudSyncIntentRow, column("id", &CloudSyncIntentRow::id),
              column("account_key", &CloudSyncIntentRow::account_key),
              column("scopes_json", &CloudSyncIntentRow::scopes, parse_post_script_names),
              column("entity_keys_json", &CloudSyncIntentRow::entity_keys, parse_post_script_names),
              column("earliest_at", &CloudSyncIntentRow::earliest_at),
              column("requires_scan", &CloudSyncIntentRow::requires_scan),
              column("coalesce_key", &CloudSyncIntentRow::coalesce_key),
              column("reason", &CloudSyncIntentRow::reason),
              column("evidence_json", &CloudSyncIntentRow::evidence_json),
              column("status", &CloudSyncIntentRow::status),
              column("run_id", &CloudSyncIntentRow::run_id),
              column("created_at", &CloudSyncIntentRow::created_at),
              column("updated_at", &CloudSyncIntentRow::updated_at))

// The media type of a book file by the extension of its path's last
// component; "application/octet-stream" when none is known.
std::string_view book_file_mime_type(std::string_view path);

// The 16 columns of StoredReadingPosition from `first_column`, the device
// kind resolved from the stored setting and the device's own columns.
Result<BookReadingPosition> reading_position_from_row(const Statement& row, int first_column = 0);
inline constexpr RowReader<CloudBookFileRow> read_cloud_book_file_row{};
inline constexpr RowReader<CloudSyncQueueItem> queue_item_from_row{};
// The two lists parse as parse_post_script_names does.
inline constexpr RowReader<CloudSyncIntentRow> sync_intent_from_row{};
inline constexpr RowReader<BookObligationCandidate> book_obligation_candidate_from_row{};
inline constexpr RowReader<StaleRunningIntent> stale_running_intent_from_row{};
inline constexpr RowReader<DuplicatedQueueEntity> duplicated_queue_entity_from_row{};
inline constexpr RowReader<OpenContentConflict> open_content_conflict_from_row{};
inline constexpr RowReader<DevicePositionStatus> device_position_status_from_row{};
inline constexpr RowReader<LocalOnlyEntry> local_only_entry_from_row{};
inline constexpr RowReader<BookUploadStatusRow> book_upload_status_from_row{};
inline constexpr RowReader<BookDownloadStatusRow> book_download_status_from_row{};
inline constexpr RowReader<CloudBookBufferRow> cloud_book_buffer_from_row{};
inline constexpr RowReader<CloudBookBufferFileRow> cloud_book_buffer_file_from_row{};
// Reads only columns 0, 1, 2 and 8 of the 12 the replay query selects.
Result<DeferredRemoteRecord> deferred_remote_record_from_row(const Statement& row);

// The book from column 0, the position from `position_first_column` (the
// index of the column "position_book_uuid"); the ordinal comes from
// `name_ordinals` by the position's device uuid.
Result<RecentDeviceReading> recent_device_reading_from_row(
    const Statement& row, int position_first_column,
    const std::map<std::string, int32_t>& name_ordinals);
// uuid, title, path; the path is read first.
Result<BookFileCandidate> book_file_candidate_from_row(const Statement& row);

}  // namespace bq::db
