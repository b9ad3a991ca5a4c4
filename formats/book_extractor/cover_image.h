// Whether a file inside a book is an image, the MIME type a cover gets, and
// the front cover a comic archive's ComicInfo.xml names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/archive/archive.h"
#include "formats/book_extractor/book_metadata.h"

namespace bq::formats::book_extractor {

bool is_image_media_type(std::string_view media_type);
bool is_image_path(std::string_view path);
// By extension, else by signature; data that matches nothing is "image/jpeg".
std::string image_mime_type(std::string_view path, std::span<const std::uint8_t> bytes);
// Nothing when the entry is missing, unreadable or empty.
std::optional<ExtractedCover> read_cover_image(const archive::ArchiveIndex& archive,
                                               std::string_view path,
                                               std::optional<std::string_view> declared_media_type);
std::optional<std::uint64_t> comic_front_cover_index(std::string_view comic_info_xml);

}  // namespace bq::formats::book_extractor
