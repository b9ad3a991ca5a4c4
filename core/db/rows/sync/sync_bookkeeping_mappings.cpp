#include "core/db/rows/sync/sync_bookkeeping_mappings.h"

#include <utility>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/devices/device_rows.h"
#include "core/db/rows/sync/sync_entity_mappings.h"
#include "core/utils/error.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"

namespace bq::db {

std::string_view book_file_mime_type(std::string_view path) {
  constexpr std::string_view kUnknown = "application/octet-stream";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto extension = file_extension(path);
  if (!extension) return kUnknown;
  static const std::map<std::string, std::string_view, std::less<>> kTypes = {
      {"md", "text/markdown"},
      {"markdown", "text/markdown"},
      {"azw", "application/vnd.amazon.ebook"},
      {"azw3", "application/vnd.amazon.ebook"},
      {"kf8", "application/vnd.amazon.ebook"},
      {"fb2", "application/x-fictionbook+xml"},
      {"cbz", "application/vnd.comicbook+zip"},
      {"txt", "text/plain"},
      {"pdf", "application/pdf"},
      {"epub", "application/epub+zip"},
      {"mobi", "application/x-mobipocket-ebook"},
  };
  const auto found = kTypes.find(ascii_lower(*extension));
  return found == kTypes.end() ? kUnknown : found->second;
}

Result<BookReadingPosition> reading_position_from_row(const Statement& row, int first_column) {
  const int c = first_column;
  BookReadingPosition p;
  p.book_uuid = BQ_TRY(row.text(c));
  p.device_uuid = BQ_TRY(row.text(c + 1));
  p.device_name = BQ_TRY(row.optional_text(c + 2));
  auto platform = BQ_TRY(row.optional_text(c + 3));
  auto model = BQ_TRY(row.optional_text(c + 4));
  p.last_read_at = BQ_TRY(row.integer(c + 5));
  p.last_cfi = BQ_TRY(row.optional_text(c + 6));
  p.last_href = BQ_TRY(row.optional_text(c + 7));
  p.last_chapter_label = BQ_TRY(row.optional_text(c + 8));
  p.last_percentage = BQ_TRY(row.optional_real(c + 9));
  p.updated_at = BQ_TRY(row.integer(c + 10));
  p.deleted_at = BQ_TRY(row.optional_integer(c + 11));
  p.sync_status = BQ_TRY(row.text(c + 12));
  p.last_synced_at = BQ_TRY(row.optional_integer(c + 13));
  p.last_sync_error = BQ_TRY(row.optional_text(c + 14));
  auto stored_kind = BQ_TRY(row.optional_text(c + 15));
  // Without any device row there is nothing to tell the kind from.
  if (p.device_name || platform || model) {
    p.device_kind = resolve_device_kind(stored_kind, platform, model, p.device_name);
  }
  return p;
}

Result<CloudBookFileRow> read_cloud_book_file_row(const Statement& row) {
  CloudBookFileRow r;
  r.uuid = BQ_TRY(row.text(0));
  r.book_uuid = BQ_TRY(row.text(1));
  r.local_path = BQ_TRY(row.text(2));
  r.file_id = BQ_TRY(row.optional_text(3));
  r.cloud_path = BQ_TRY(row.optional_text(4));
  r.sha256 = BQ_TRY(row.optional_text(5));
  r.size_bytes = BQ_TRY(row.integer(6));
  r.mime = BQ_TRY(row.text(7));
  r.status = BQ_TRY(row.text(8));
  r.last_error = BQ_TRY(row.optional_text(9));
  r.uploaded_at = BQ_TRY(row.optional_integer(10));
  r.updated_at = BQ_TRY(row.integer(11));
  return r;
}

Result<CloudSyncQueueItem> queue_item_from_row(const Statement& row) {
  CloudSyncQueueItem q;
  q.uuid = BQ_TRY(row.text(0));
  q.entity_type = BQ_TRY(row.text(1));
  q.entity_uuid = BQ_TRY(row.text(2));
  q.book_uuid = BQ_TRY(row.optional_text(3));
  q.operation = BQ_TRY(row.text(4));
  q.direction = BQ_TRY(row.text(5));
  q.status = BQ_TRY(row.text(6));
  q.priority = BQ_TRY(row.integer(7));
  q.attempt_count = BQ_TRY(row.integer(8));
  q.next_attempt_at = BQ_TRY(row.optional_integer(9));
  q.locked_at = BQ_TRY(row.optional_integer(10));
  q.last_error = BQ_TRY(row.optional_text(11));
  q.payload_json = BQ_TRY(row.text(12));
  q.created_at = BQ_TRY(row.integer(13));
  q.updated_at = BQ_TRY(row.integer(14));
  return q;
}

Result<CloudSyncIntentRow> sync_intent_from_row(const Statement& row) {
  CloudSyncIntentRow i;
  i.id = BQ_TRY(row.text(0));
  i.account_key = BQ_TRY(row.text(1));
  i.scopes = parse_post_script_names(BQ_TRY(row.text(2)));
  i.entity_keys = parse_post_script_names(BQ_TRY(row.text(3)));
  i.earliest_at = BQ_TRY(row.integer(4));
  i.requires_scan = BQ_TRY(row.boolean(5));
  i.coalesce_key = BQ_TRY(row.text(6));
  i.reason = BQ_TRY(row.text(7));
  i.evidence_json = BQ_TRY(row.text(8));
  i.status = BQ_TRY(row.text(9));
  i.run_id = BQ_TRY(row.optional_text(10));
  i.created_at = BQ_TRY(row.integer(11));
  i.updated_at = BQ_TRY(row.integer(12));
  return i;
}

Result<BookObligationCandidate> book_obligation_candidate_from_row(const Statement& row) {
  BookObligationCandidate r;
  r.book_uuid = BQ_TRY(row.text(0));
  r.has_active_scan_intent = BQ_TRY(row.boolean(1));
  return r;
}

Result<StaleRunningIntent> stale_running_intent_from_row(const Statement& row) {
  StaleRunningIntent r;
  r.intent_id = BQ_TRY(row.text(0));
  r.coalesce_key = BQ_TRY(row.text(1));
  return r;
}

Result<DuplicatedQueueEntity> duplicated_queue_entity_from_row(const Statement& row) {
  DuplicatedQueueEntity r;
  r.entity_type = BQ_TRY(row.text(0));
  r.entity_uuid = BQ_TRY(row.text(1));
  return r;
}

Result<OpenContentConflict> open_content_conflict_from_row(const Statement& row) {
  OpenContentConflict r;
  r.uuid = BQ_TRY(row.text(0));
  r.local_snapshot_json = BQ_TRY(row.text(1));
  r.remote_snapshot_json = BQ_TRY(row.text(2));
  return r;
}

Result<DevicePositionStatus> device_position_status_from_row(const Statement& row) {
  DevicePositionStatus r;
  r.book_uuid = BQ_TRY(row.text(0));
  r.device_uuid = BQ_TRY(row.text(1));
  r.sync_status = BQ_TRY(row.text(2));
  return r;
}

Result<LocalOnlyEntry> local_only_entry_from_row(const Statement& row) {
  LocalOnlyEntry r;
  r.kind = BQ_TRY(row.text(0));
  r.value = BQ_TRY(row.text(1));
  r.title = BQ_TRY(row.text(2));
  r.author = BQ_TRY(row.optional_text(3));
  return r;
}

Result<BookUploadStatusRow> book_upload_status_from_row(const Statement& row) {
  BookUploadStatusRow r;
  r.uuid = BQ_TRY(row.text(0));
  r.book_uuid = BQ_TRY(row.text(1));
  r.status = BQ_TRY(row.text(2));
  r.attempt_count = BQ_TRY(row.integer(3));
  r.locked_at = BQ_TRY(row.optional_integer(4));
  r.next_attempt_at = BQ_TRY(row.optional_integer(5));
  r.last_error = BQ_TRY(row.optional_text(6));
  r.queued_at = BQ_TRY(row.integer(7));
  r.queue_position = BQ_TRY(row.integer(8));
  r.updated_at = BQ_TRY(row.integer(9));
  r.uploaded_at = BQ_TRY(row.optional_integer(10));
  return r;
}

Result<BookDownloadStatusRow> book_download_status_from_row(const Statement& row) {
  BookDownloadStatusRow r;
  r.uuid = BQ_TRY(row.text(0));
  r.book_uuid = BQ_TRY(row.text(1));
  r.status = BQ_TRY(row.text(2));
  r.priority = BQ_TRY(row.integer(3));
  r.attempt_count = BQ_TRY(row.integer(4));
  r.locked_at = BQ_TRY(row.optional_integer(5));
  r.next_attempt_at = BQ_TRY(row.optional_integer(6));
  r.last_error = BQ_TRY(row.optional_text(7));
  r.updated_at = BQ_TRY(row.integer(8));
  r.completed_at = BQ_TRY(row.optional_integer(9));
  return r;
}

Result<CloudBookBufferRow> cloud_book_buffer_from_row(const Statement& row) {
  CloudBookBufferRow r;
  r.uuid = BQ_TRY(row.text(0));
  r.book_uuid = BQ_TRY(row.text(1));
  r.status = BQ_TRY(row.text(2));
  r.priority = BQ_TRY(row.integer(3));
  r.attempt_count = BQ_TRY(row.integer(4));
  r.next_attempt_at = BQ_TRY(row.optional_integer(5));
  r.locked_at = BQ_TRY(row.optional_integer(6));
  r.last_error = BQ_TRY(row.optional_text(7));
  r.book_json = BQ_TRY(row.text(8));
  r.created_at = BQ_TRY(row.integer(9));
  r.updated_at = BQ_TRY(row.integer(10));
  r.completed_at = BQ_TRY(row.optional_integer(11));
  return r;
}

Result<CloudBookBufferFileRow> cloud_book_buffer_file_from_row(const Statement& row) {
  CloudBookBufferFileRow r;
  r.uuid = BQ_TRY(row.text(0));
  r.book_uuid = BQ_TRY(row.text(1));
  r.sha256 = BQ_TRY(row.text(2));
  r.status = BQ_TRY(row.text(3));
  r.staging_path = BQ_TRY(row.optional_text(4));
  r.download_json = BQ_TRY(row.optional_text(5));
  r.file_json = BQ_TRY(row.text(6));
  r.last_error = BQ_TRY(row.optional_text(7));
  r.updated_at = BQ_TRY(row.integer(8));
  return r;
}

Result<DeferredRemoteRecord> deferred_remote_record_from_row(const Statement& row) {
  DeferredRemoteRecord r;
  r.uuid = BQ_TRY(row.text(0));
  r.scope = BQ_TRY(row.text(1));
  r.entity_type = BQ_TRY(row.text(2));
  r.payload_json = BQ_TRY(row.text(8));
  return r;
}

Result<RecentDeviceReading> recent_device_reading_from_row(
    const Statement& row, int position_first_column,
    const std::map<std::string, int32_t>& name_ordinals) {
  RecentDeviceReading r;
  r.book = BQ_TRY(book_from_row(row, 0));
  r.position = BQ_TRY(reading_position_from_row(row, position_first_column));
  const auto found = name_ordinals.find(r.position.device_uuid);
  if (found != name_ordinals.end() && found->second >= 0) {
    r.position.device_name_ordinal = static_cast<uint32_t>(found->second);
  }
  return r;
}

Result<BookFileCandidate> book_file_candidate_from_row(const Statement& row) {
  BookFileCandidate r;
  r.path = BQ_TRY(row.text(2));
  r.uuid = BQ_TRY(row.text(0));
  r.title = BQ_TRY(row.text(1));
  r.mime_type = std::string(book_file_mime_type(r.path));
  return r;
}

}  // namespace bq::db
