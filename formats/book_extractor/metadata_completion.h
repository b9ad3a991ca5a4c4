// What is decided from a book's file name: the format key, a title when the
// book has none of its own or a garbled one, and the repair of text decoded
// with the wrong single-byte encoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "formats/book_extractor/book_metadata.h"

namespace bq::formats::book_extractor {

inline constexpr std::uint64_t kGarbledTitleScore = 8;

// The import file name's extension, else the source path's; nothing for
// "partial" (an unfinished download).
std::optional<std::string> lowercase_extension(const std::filesystem::path& source_path,
                                               std::optional<std::string_view> import_file_name);
std::optional<std::string> title_from_file_stem(std::string_view path);
std::uint64_t mojibake_score(std::string_view text);
std::optional<std::string> repair_mojibake(std::string_view text);
ExtractedBookMetadata complete_metadata_defaults(ExtractedBookMetadata metadata,
                                                 std::optional<std::string_view> import_file_name,
                                                 const std::filesystem::path& source_path);

}  // namespace bq::formats::book_extractor
