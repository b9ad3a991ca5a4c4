/*
 * Builds the fixed policy texts and the warnings of an export, and turns the file map and manifest
 * into JSON text and back. The conversions rest on the field lists declared beside the record
 * types, so a change to a key there changes both writing and reading.
 */
#include "core/services/data_export/export_records.h"

#include <utility>

#include "core/json/pretty_text.h"

namespace bq::data_export {

DataExportPolicy export_policy() {
  // The first list fills `included`, the second `excluded`. Adjacent literals without a comma join
  // into one item, as in the long metadata entry.
  return DataExportPolicy{
      {"sanitized SQLite database snapshot", "attached book source files", "book cover files",
       "default cover image pool", "reader theme background assets",
       "portable library metadata, progress, annotations, notes, folders, tags, translations, TTS "
       "progress, user fonts, safe settings, and AI profile data",
       "per-device reading positions and the names of their devices"},
      {"secret settings such as API keys", "cloud provider sessions and local cloud sync state",
       "cloud device registry beyond the devices of the kept reading positions",
       "cloud provider/account settings and cloud device-kind settings", "search indexes",
       "derived markdown and reader caches", "Kindle raw import history"}};
}

// `path` is a plain string here, so a warning made this way always carries one, though the record
// allows none.
DataExportWarning new_export_warning(std::string kind, std::string message, std::string path,
                                     std::optional<std::string> book_uuid) {
  return DataExportWarning{std::move(kind), std::move(message), std::move(path),
                           std::move(book_uuid)};
}

std::string export_file_map_text(const std::vector<DataExportFileMapEntry>& entries) {
  return json::write_pretty(entries);
}

std::string export_manifest_text(const DataExportManifest& manifest) {
  return json::write_pretty(manifest);
}

// Text that does not fit the records comes back as an error in the Result.
Result<std::vector<DataExportFileMapEntry>> read_export_file_map(std::string_view text) {
  return json::read_text<std::vector<DataExportFileMapEntry>>(text);
}

Result<DataExportManifest> read_export_manifest(std::string_view text) {
  return json::read_text<DataExportManifest>(text);
}

}  // namespace bq::data_export
