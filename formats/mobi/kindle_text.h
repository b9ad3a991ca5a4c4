// The text extractor of MOBI, AZW, AZW3 and KF8 books: decompresses the text
// records, cuts the text into KF8 parts, KF8 flows or MOBI pages, and builds
// the labelled chunks of the search index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/book_extractor/extraction_records.h"
#include "formats/mobi/bytes.h"

namespace bq::formats::mobi {

inline constexpr std::uint64_t kRawmlLimit = 67108864;  // 64 MiB
inline constexpr std::string_view kKindleExtractorLabel = "kindle-native";
inline constexpr std::string_view kSourceKf8SkelFrag = "kf8_skel_frag";
inline constexpr std::string_view kSourceKf8Fdst = "kf8_fdst";
inline constexpr std::string_view kSourceMobi6PageBreak = "mobi6_pagebreak";

struct KindleSection {
  std::string text;  // whitespace collapsed
  std::optional<std::string> href;
  std::optional<std::string> chapter_label;
  std::optional<std::string> source_snapshot;
  std::uint32_t section_index = 0;
};

Result<book_extractor::ExtractedBookText> extract_kindle_text(const std::filesystem::path& path);
// The same over the file's bytes.
Result<book_extractor::ExtractedBookText> extract_kindle_text_from_bytes(ByteSpan bytes);

std::vector<KindleSection> split_mobi6_pagebreaks(ByteSpan rawml, std::uint32_t text_encoding);

std::vector<book_extractor::ExtractedTextChunk> build_kindle_chunks(
    const std::vector<KindleSection>& sections, std::string_view source_kind,
    std::uint32_t mobi_version);

}  // namespace bq::formats::mobi
