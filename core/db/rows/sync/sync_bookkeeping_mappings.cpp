/*
 * Maps rows for the synchronisation code where a plain column-by-column reader is not enough. The
 * mappings here derive a value, such as a media type or device kind, or pick out certain columns
 * of a wider row. The reading-position mapping also serves the combined book and position row,
 * which adds the device's ordinal from a map the caller supplies.
 */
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
  // The keys are lower-case, so the extension is lowered first and "EPUB" finds "epub".
  const auto found = kTypes.find(ascii_lower(*extension));
  return found == kTypes.end() ? kUnknown : found->second;
}

Result<BookReadingPosition> reading_position_from_row(const Statement& row, int first_column) {
  auto stored = BQ_TRY(read_row<StoredReadingPosition>(row, first_column));
  // Only the base part is moved out. `platform`, `model` and `stored_kind` stay readable in
  // `stored`, but the device name must now be taken from `p`.
  BookReadingPosition p = std::move(stored);
  // Without any device row there is nothing to tell the kind from.
  if (p.device_name || stored.platform || stored.model) {
    p.device_kind =
        resolve_device_kind(stored.stored_kind, stored.platform, stored.model, p.device_name);
  }
  return p;
}

Result<DeferredRemoteRecord> deferred_remote_record_from_row(const Statement& row) {
  DeferredRemoteRecord r;
  // Columns are read by number, so the query's column order must not change without this mapping.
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
  // An unlisted device or a negative ordinal leaves the field empty; cast unchecked, -1 would
  // become 4294967295.
  if (found != name_ordinals.end() && found->second >= 0) {
    r.position.device_name_ordinal = static_cast<uint32_t>(found->second);
  }
  return r;
}

Result<BookFileCandidate> book_file_candidate_from_row(const Statement& row) {
  BookFileCandidate r;
  // When several columns fail to convert, the first one read decides the error, so this order is
  // visible to callers.
  r.path = BQ_TRY(row.text(2));
  r.uuid = BQ_TRY(row.text(0));
  r.title = BQ_TRY(row.text(1));
  r.mime_type = std::string(book_file_mime_type(r.path));
  return r;
}

}  // namespace bq::db
