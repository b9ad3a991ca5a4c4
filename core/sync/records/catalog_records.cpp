#include "core/sync/records/catalog_records.h"

namespace bq::sync::records {

namespace {

// The canonical text of a record whose texts are UTF-8 (as every reader and
// the database hand them over) parses back; its object keys come out sorted.
template <class Entry>
nlohmann::json to_value(const Entry& entry) {
  return nlohmann::json::parse(json::write(entry), nullptr, false);
}

}  // namespace

nlohmann::json entry_to_value(const CloudBookCatalogEntry& entry) { return to_value(entry); }
nlohmann::json entry_to_value(const CloudBookFileCatalogEntry& entry) { return to_value(entry); }
std::string entry_to_json(const CloudBookCatalogEntry& entry) { return json::write(entry); }
std::string entry_to_json(const CloudBookFileCatalogEntry& entry) { return json::write(entry); }

Result<CloudBookCatalogEntry> book_catalog_entry_from_value(const nlohmann::json& value) {
  return json::read_value<CloudBookCatalogEntry>(value);
}
Result<CloudBookFileCatalogEntry> book_file_catalog_entry_from_value(const nlohmann::json& value) {
  return json::read_value<CloudBookFileCatalogEntry>(value);
}
Result<CloudBookCatalogEntry> book_catalog_entry_from_json(std::string_view text) {
  return json::read_text<CloudBookCatalogEntry>(text);
}
Result<CloudBookFileCatalogEntry> book_file_catalog_entry_from_json(std::string_view text) {
  return json::read_text<CloudBookFileCatalogEntry>(text);
}

}  // namespace bq::sync::records
