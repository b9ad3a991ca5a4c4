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
#include "core/domain/sync_entities.h"
#include "core/json/record.h"

namespace bq::db {

// One reading position with its device, as the reader's position list shows it.
struct BookReadingPosition : domain::CloudReadingPositionEntry {
  // Tells apart devices that share a name; filled only by the per-book lists.
  std::optional<uint32_t> device_name_ordinal;
  std::optional<std::string> device_name;
  std::optional<std::string> device_kind;
  int64_t last_read_at = 0;
  std::string sync_status;
  std::optional<int64_t> last_synced_at;
  std::optional<std::string> last_sync_error;

  bool operator==(const BookReadingPosition&) const = default;
};

// Field indexes of CloudReadingPositionEntry: the book, the position from
// last_cfi to deleted_at, the device.
inline constexpr size_t kReadingPositionBookField = 0;
inline constexpr size_t kReadingPositionFirstPlaceField = 1;
inline constexpr size_t kReadingPositionPlaceFieldCount = 6;
inline constexpr size_t kReadingPositionDeviceField = 7;

BQ_JSON_RECORD(BookReadingPosition, "BookReadingPosition",
               field("device_name_ordinal", &BookReadingPosition::device_name_ordinal,
                     null_when_absent),
               fields_of<domain::CloudReadingPositionEntry, kReadingPositionBookField, 1>(),
               fields_of<domain::CloudReadingPositionEntry, kReadingPositionDeviceField, 1>(),
               field("device_name", &BookReadingPosition::device_name, null_when_absent),
               field("device_kind", &BookReadingPosition::device_kind, null_when_absent),
               field("last_read_at", &BookReadingPosition::last_read_at),
               fields_of<domain::CloudReadingPositionEntry, kReadingPositionFirstPlaceField,
                         kReadingPositionPlaceFieldCount>(),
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

// The status columns of a book's `cloud_book_buffer` row.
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
struct CloudBookBufferRow : BookDownloadStatusRow {
  std::string book_json;
  int64_t created_at = 0;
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
BQ_ROW_RECORD(StoredReadingPosition,
              BQ_ROW_COLUMNS(StoredReadingPosition, book_uuid, device_uuid, device_name, platform,
                             model, last_read_at, last_cfi, last_href, last_chapter_label,
                             last_percentage, updated_at, deleted_at, sync_status, last_synced_at,
                             last_sync_error),
              column("device_kind", &StoredReadingPosition::stored_kind))

BQ_ROW_RECORD(CloudBookFileRow,
              BQ_ROW_COLUMNS(CloudBookFileRow, uuid, book_uuid, local_path, file_id, cloud_path,
                             sha256, size_bytes, mime, status, last_error, uploaded_at, updated_at))
BQ_ROW_RECORD(CloudSyncQueueItem,
              BQ_ROW_COLUMNS(CloudSyncQueueItem, uuid, entity_type, entity_uuid, book_uuid,
                             operation, direction, status, priority, attempt_count, next_attempt_at,
                             locked_at, last_error, payload_json, created_at, updated_at))
BQ_ROW_RECORD(BookObligationCandidate,
              BQ_ROW_COLUMNS(BookObligationCandidate, book_uuid, has_active_scan_intent))
BQ_ROW_RECORD(StaleRunningIntent, BQ_ROW_COLUMNS(StaleRunningIntent, intent_id, coalesce_key))
BQ_ROW_RECORD(DuplicatedQueueEntity,
              BQ_ROW_COLUMNS(DuplicatedQueueEntity, entity_type, entity_uuid))
BQ_ROW_RECORD(OpenContentConflict,
              BQ_ROW_COLUMNS(OpenContentConflict, uuid, local_snapshot_json, remote_snapshot_json))
BQ_ROW_RECORD(DevicePositionStatus,
              BQ_ROW_COLUMNS(DevicePositionStatus, book_uuid, device_uuid, sync_status))
BQ_ROW_RECORD(LocalOnlyEntry, BQ_ROW_COLUMNS(LocalOnlyEntry, kind, value, title, author))
BQ_ROW_RECORD(BookUploadStatusRow,
              BQ_ROW_COLUMNS(BookUploadStatusRow, uuid, book_uuid, status, attempt_count, locked_at,
                             next_attempt_at, last_error, queued_at, queue_position, updated_at,
                             uploaded_at))
BQ_ROW_RECORD(BookDownloadStatusRow,
              BQ_ROW_COLUMNS(BookDownloadStatusRow, uuid, book_uuid, status, priority,
                             attempt_count, locked_at, next_attempt_at, last_error, updated_at,
                             completed_at))
BQ_ROW_RECORD(CloudBookBufferRow,
              BQ_ROW_COLUMNS(CloudBookBufferRow, uuid, book_uuid, status, priority, attempt_count,
                             next_attempt_at, locked_at, last_error, book_json, created_at,
                             updated_at, completed_at))
BQ_ROW_RECORD(CloudBookBufferFileRow,
              BQ_ROW_COLUMNS(CloudBookBufferFileRow, uuid, book_uuid, sha256, status, staging_path,
                             download_json, file_json, last_error, updated_at))
BQ_ROW_RECORD(CloudSyncIntentRow, BQ_ROW_COLUMNS(CloudSyncIntentRow, id, account_key),
              column("scopes_json", &CloudSyncIntentRow::scopes, parse_post_script_names),
              column("entity_keys_json", &CloudSyncIntentRow::entity_keys, parse_post_script_names),
              BQ_ROW_COLUMNS(CloudSyncIntentRow, earliest_at, requires_scan, coalesce_key, reason,
                             evidence_json, status, run_id, created_at, updated_at))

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
