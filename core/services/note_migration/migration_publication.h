// An EPUB read for moving thoughts between editions: its spine documents in
// reading order, each with the CFI prefix that addresses it, its chapter
// label and its visible text normalised for matching (white-space runs and
// block boundaries as one space) with every character's place in the
// document in CFI terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::note_migration {

// Bounds of a chapter document read for matching.
inline constexpr size_t kMaxChapterBytes = size_t{32} << 20;
inline constexpr size_t kMaxChapterNodes = 2'000'000;
inline constexpr size_t kMaxPublicationChars = 25'165'824;

struct ChapterText {
  std::u32string text;
  // Per character of `text`: the index of its text node in `node_paths`
  // (-1 for a space that stands for a block boundary) and its UTF-16 offset
  // in that node.
  std::vector<int32_t> node;
  std::vector<uint32_t> offset;
  // Per text node, its step path below the root element ("/4/2/1").
  std::vector<std::string> node_paths;
};

// The document's visible text (inside the root element, without head,
// script and style). Refuses documents over the byte or node limit and
// malformed XML with the reader's message.
Result<ChapterText> read_migration_chapter(std::string_view xhtml);

// The range CFI of text[start, end) in the section addressed by `prefix`
// ("/6/4"); none when the span holds no character of the document.
std::optional<std::string> chapter_range_cfi(const ChapterText& chapter, std::string_view prefix,
                                             size_t start, size_t end);

struct MigrationSection {
  std::string path;
  std::string cfi_prefix;  // "/6/4"
  uint64_t spine_step = 0;
  std::optional<std::string> chapter_label;
  std::optional<ChapterText> chapter;
};

struct MigrationPublication {
  std::vector<MigrationSection> sections;
};

// "invalid EPUB container", "missing EPUB package", "missing EPUB spine",
// "no reflowable EPUB sections", "publication exceeds migration limit", or
// the archive's error. A chapter that cannot be read is a section without
// text.
Result<MigrationPublication> parse_migration_publication(const std::filesystem::path& path);

// Where an EPUB CFI points: the spine step and, inside the document, the
// text node path and UTF-16 offset of its start. None for other CFIs.
struct CfiPoint {
  uint64_t spine_step = 0;
  std::string node_path;
  uint32_t offset = 0;
};
std::optional<CfiPoint> read_cfi_start(std::string_view cfi);

// The index in the chapter's text of the character at `point`, if any.
std::optional<size_t> chapter_index_of(const ChapterText& chapter, const CfiPoint& point);

}  // namespace bq::note_migration
