/*
 * Reads catalog entries from JSON text through the field lists in the header and checks book
 * uuids. The decoders don't run the uuid check, so a decoded entry can still hold a uuid that the
 * check refuses.
 */
#include "core/sync/records/catalog_records.h"

#include <algorithm>

namespace bq::sync::records {

Result<CloudBookCatalogEntry> book_catalog_entry_from_json(std::string_view text) {
  return json::read_text<CloudBookCatalogEntry>(text);
}
Result<CloudBookFileCatalogEntry> book_file_catalog_entry_from_json(std::string_view text) {
  return json::read_text<CloudBookFileCatalogEntry>(text);
}

Status check_catalog_book_uuid(std::string_view book_uuid) {
  // The empty test is needed because all_of is true for an empty range.
  const bool safe = !book_uuid.empty() && book_uuid.size() <= 128 &&
                    std::all_of(book_uuid.begin(), book_uuid.end(), [](char c) {
                      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
                    });
  if (!safe) return fail("invalid book uuid");
  return {};
}

}  // namespace bq::sync::records
