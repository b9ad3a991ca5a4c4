// The input of an import job (`BookIngestInput`) as stored JSON, the book
// identity of an imported file, the source kinds and the path forms an
// input takes inside the application data directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/utils/error.h"
#include "formats/book_extractor/import_archive.h"

namespace bq::formats::book_extractor {
BQ_JSON_RECORD(ImportSource, "ImportSource", field("app_directory", &ImportSource::app_directory),
               field("incoming_source_path", &ImportSource::incoming_source_path),
               field("book_uuid", &ImportSource::book_uuid, null_when_absent),
               field("source_sha256", &ImportSource::source_sha256, null_when_absent),
               field("original_filename", &ImportSource::original_filename, null_when_absent))
BQ_JSON_RECORD(ImportDescription, "ImportDescription",
               field("title", &ImportDescription::title, null_when_absent),
               field("author", &ImportDescription::author, null_when_absent),
               field("publisher", &ImportDescription::publisher, null_when_absent),
               field("description", &ImportDescription::description, null_when_absent),
               field("cover_bytes_base64", &ImportDescription::cover_bytes_base64,
                     null_when_absent),
               field("cover_mime", &ImportDescription::cover_mime, null_when_absent),
               field("cover_source_type", &ImportDescription::cover_source_type, null_when_absent))
BQ_JSON_RECORD(BookIngestInput, "BookIngestInput",
               field("source_kind", &BookIngestInput::source_kind), fields_of<ImportSource>(),
               fields_of<ImportDescription>())
}  // namespace bq::formats::book_extractor

namespace bq::books {

using BookIngestInput = formats::book_extractor::BookIngestInput;
using ImportDescription = formats::book_extractor::ImportDescription;
using ImportSource = formats::book_extractor::ImportSource;

inline constexpr std::string_view kSourceLocal = "local";
inline constexpr std::string_view kSourceCloudBuffer = "cloud_buffer";
inline constexpr std::string_view kSourceIndexRebuild = "index_rebuild";

inline constexpr std::string_view kIncomingPrefix = "src/incoming/";

// "sha256-" + the trimmed, lower-cased digest; a random UUID for a blank one.
std::string import_book_uuid(std::string_view digest);

std::string serialize_book_ingest_input(const BookIngestInput& input);
Result<BookIngestInput> deserialize_book_ingest_input(std::string_view text);

// `path` relative to `base`, components joined by "/"; empty when it does
// not lie strictly inside `base`.
std::string relative_book_storage_path(const std::filesystem::path& base,
                                       const std::filesystem::path& path);

// Points the input at `current_directory`: the staged path moves with the
// directory; one that would leave it (also through a link) becomes empty.
void rebase_ingest_input(BookIngestInput& input, const std::filesystem::path& current_directory);

// The form written back to a job row: the staged path relative to the
// directory when it lies inside it.
BookIngestInput stored_book_ingest_input(BookIngestInput input);

// The extension (valid text after the last dot of the last component, not a
// leading dot, not of "..") of `original_filename`, else of the staged path.
std::optional<std::string> import_input_extension(const BookIngestInput& input);
std::optional<std::string> path_extension(std::string_view path);

// The last component without its last extension, trimmed; none when blank.
std::optional<std::string> title_from_original_filename(const std::optional<std::string>& name);

// The last path component of a text path ("" when there is none).
std::string last_component(std::string_view path);

}  // namespace bq::books
