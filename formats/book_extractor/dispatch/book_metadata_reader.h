// The metadata reader of a book file, chosen by its lower-case extension.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/utils/error.h"
#include "formats/book_extractor/book_metadata.h"

namespace bq::formats::book_extractor {

// Reads the metadata of `path` with the reader of `extension`; "txt", "md"
// and "markdown" get the title of the file name (`name` when given, else the
// path's), which a Markdown file's front matter replaces with its title,
// authors and language. Any other extension fails with "unsupported book
// metadata format: " and the extension. `cancelled` is polled while a PDF
// book is read in its helper process, which it ends (code "cancelled").
Result<ExtractedBookMetadata> read_metadata_for_extension(
    std::string_view extension, const std::filesystem::path& path,
    std::optional<std::string_view> name, const std::function<bool()>& cancelled = {});

}  // namespace bq::formats::book_extractor
