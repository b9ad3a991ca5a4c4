// The two JSON documents of a data export archive: the file map (one entry
// per archived file, the database first) and the manifest (format, contents
// policy, counts and warnings), with the entry names and file kinds they use.
// Both are written pretty-printed with their keys in declared order and read
// by key: unknown keys are skipped, a missing, repeated or mistyped key is an
// error, but a warning's `path` and `book_uuid` and an entry's `book_uuid`
// and `entity_uuid` may be missing (null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::data_export {

inline constexpr std::string_view kDatabaseEntryName = "data/data.db";
inline constexpr std::string_view kFileMapEntryName = "files/file-map.json";
inline constexpr std::string_view kManifestEntryName = "manifest.json";
inline constexpr std::string_view kExportAppName = "Brindlequay";
inline constexpr uint32_t kExportFormatVersion = 1;

// File-map kinds.
inline constexpr std::string_view kKindDatabase = "database";
inline constexpr std::string_view kKindBookSource = "book_source";
inline constexpr std::string_view kKindCover = "cover";
inline constexpr std::string_view kKindUserFont = "user_font";
inline constexpr std::string_view kKindDefaultCoverImage = "default_cover_image";
inline constexpr std::string_view kKindReaderThemeAsset = "reader_theme_asset";
inline constexpr std::string_view kKindReaderThemePackage = "reader_theme_package";

// Entry-name prefixes of the file kinds.
inline constexpr std::string_view kBooksPrefix = "files/books/";
inline constexpr std::string_view kCoversPrefix = "files/covers/";
inline constexpr std::string_view kFontsPrefix = "files/fonts/";
inline constexpr std::string_view kDefaultCoverImagesPrefix = "files/default-cover-images/";
inline constexpr std::string_view kReaderThemeAssetsPrefix = "files/reader-theme-assets/";
inline constexpr std::string_view kReaderThemePackagesPrefix = "files/reader-theme-packages/";

// Warning kinds of the export.
inline constexpr std::string_view kWarningMissingFile = "missing_file";
inline constexpr std::string_view kWarningNotAFile = "not_a_file";
inline constexpr std::string_view kWarningInvalidFontPath = "invalid_font_path";
inline constexpr std::string_view kWarningInvalidThemeAssetPath = "invalid_reader_theme_asset_path";
inline constexpr std::string_view kWarningUnknownTable = "unknown_table_excluded";

struct DataExportFileMapEntry {
  std::string kind;
  std::optional<std::string> book_uuid;
  std::optional<std::string> entity_uuid;
  std::string original_path;
  std::string archive_path;
  std::string sha256;
  uint64_t size_bytes = 0;
  // The book's title beside its file and cover, which the archive names by
  // the book's id: what a person looking inside the archive knows it by.
  std::optional<std::string> title;
};
BQ_JSON_OBJECT_RECORD(DataExportFileMapEntry, "DataExportFileMapEntry",
                      field("kind", &DataExportFileMapEntry::kind),
                      field("book_uuid", &DataExportFileMapEntry::book_uuid, null_when_absent),
                      field("entity_uuid", &DataExportFileMapEntry::entity_uuid, null_when_absent),
                      field("original_path", &DataExportFileMapEntry::original_path),
                      field("archive_path", &DataExportFileMapEntry::archive_path),
                      field("sha256", &DataExportFileMapEntry::sha256),
                      field("size_bytes", &DataExportFileMapEntry::size_bytes),
                      field("title", &DataExportFileMapEntry::title, null_when_absent))

struct DataExportWarning {
  std::string kind;
  std::string message;
  std::optional<std::string> path;
  // The owning book, or for a file without one its entity id.
  std::optional<std::string> book_uuid;
};
BQ_JSON_OBJECT_RECORD(DataExportWarning, "DataExportWarning",
                      field("kind", &DataExportWarning::kind),
                      field("message", &DataExportWarning::message),
                      field("path", &DataExportWarning::path, null_when_absent),
                      field("book_uuid", &DataExportWarning::book_uuid, null_when_absent))

struct DataExportStats {
  uint64_t books = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
};
BQ_JSON_OBJECT_RECORD(DataExportStats, "DataExportStats", field("books", &DataExportStats::books),
                      field("files", &DataExportStats::files),
                      field("bytes", &DataExportStats::bytes))

struct DataExportPolicy {
  std::vector<std::string> included;
  std::vector<std::string> excluded;
};
BQ_JSON_OBJECT_RECORD(DataExportPolicy, "DataExportPolicy",
                      field("included", &DataExportPolicy::included),
                      field("excluded", &DataExportPolicy::excluded))

// The texts every export writes.
DataExportPolicy export_policy();

struct DataExportManifest {
  uint32_t format_version = kExportFormatVersion;
  int64_t generated_at = 0;
  std::string app = std::string(kExportAppName);
  std::string database_path = std::string(kDatabaseEntryName);
  std::string file_map_path = std::string(kFileMapEntryName);
  DataExportPolicy policy;
  DataExportStats stats;
  std::vector<DataExportWarning> warnings;
};
BQ_JSON_OBJECT_RECORD(DataExportManifest, "DataExportManifest",
                      field("format_version", &DataExportManifest::format_version),
                      field("generated_at", &DataExportManifest::generated_at),
                      field("app", &DataExportManifest::app),
                      field("database_path", &DataExportManifest::database_path),
                      field("file_map_path", &DataExportManifest::file_map_path),
                      field("policy", &DataExportManifest::policy),
                      field("stats", &DataExportManifest::stats),
                      field("warnings", &DataExportManifest::warnings))

DataExportWarning new_export_warning(std::string kind, std::string message, std::string path,
                                     std::optional<std::string> book_uuid);

// The documents' text: UTF-8, pretty-printed, no newline after the end.
std::string export_file_map_text(const std::vector<DataExportFileMapEntry>& entries);
std::string export_manifest_text(const DataExportManifest& manifest);

Result<std::vector<DataExportFileMapEntry>> read_export_file_map(std::string_view text);
Result<DataExportManifest> read_export_manifest(std::string_view text);

}  // namespace bq::data_export
