#include "core/sync/records/catalog_records.h"

namespace bq::sync::records {

Result<CloudBookCatalogEntry> book_catalog_entry_from_json(std::string_view text) {
  return json::read_text<CloudBookCatalogEntry>(text);
}
Result<CloudBookFileCatalogEntry> book_file_catalog_entry_from_json(std::string_view text) {
  return json::read_text<CloudBookFileCatalogEntry>(text);
}

}  // namespace bq::sync::records
