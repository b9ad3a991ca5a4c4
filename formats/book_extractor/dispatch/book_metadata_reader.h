// The metadata reader of a book file, chosen by its lower-case extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/utils/error.h"
#include "formats/book_extractor/book_metadata.h"

namespace bq::formats::book_extractor {

// Reads the metadata of `path` with the reader of `extension`; "txt", "md"
// and "markdown" have none and get the title of the file name (`name` when
// given, else the path's). Any other extension fails with "unsupported book
// metadata format: " and the extension.
Result<ExtractedBookMetadata> read_metadata_for_extension(std::string_view extension,
                                                          const std::filesystem::path& path,
                                                          std::optional<std::string_view> name);

}  // namespace bq::formats::book_extractor
