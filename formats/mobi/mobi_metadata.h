// The metadata reader of MOBI-family books: title, authors, publisher,
// description, cover and page-progression direction from record 0.
#pragma once

#include <filesystem>

#include "core/utils/error.h"
#include "formats/book_extractor/book_metadata.h"
#include "formats/mobi/bytes.h"

namespace bq::formats::mobi {

Result<book_extractor::ExtractedBookMetadata> read_mobi_metadata(const std::filesystem::path& path);
// The same over the file's bytes.
Result<book_extractor::ExtractedBookMetadata> read_mobi_metadata_from_bytes(ByteSpan bytes);

}  // namespace bq::formats::mobi
