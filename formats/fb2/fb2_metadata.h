// The library metadata of an FB2 book or FBZ archive: the description's
// title, title-info authors, publisher and annotation, and the cover binary
// the cover page points to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/book_extractor/book_metadata.h"

namespace bq::formats::fb2 {

Result<book_extractor::ExtractedBookMetadata> read_fb2_metadata(const std::filesystem::path& path);
Result<book_extractor::ExtractedBookMetadata> read_fbz_metadata(const std::filesystem::path& path);

// Lenient: reader errors are passed over.
book_extractor::RawBookMetadata read_fb2_description(std::string_view fb2_text);
// Nothing when there is no cover page image, no matching binary, or its
// Base64 does not decode.
std::optional<book_extractor::ExtractedCover> read_fb2_cover(std::string_view fb2_text);

// Standard alphabet, canonical '=' padding, no stray trailing bits.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace bq::formats::fb2
