// An EPUB read for moving thoughts between editions: its spine documents in
// reading order, each with the CFI prefix that addresses it, its chapter
// label and its visible text normalised for matching (white-space runs and
// block boundaries as one space) with every character's place in the
// document in CFI terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/note_migration/migration_labels.h"
#include "core/utils/error.h"
#include "formats/archive/archive.h"

namespace bq::note_migration {

// The chapters' texts together hold at most this many code points.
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
  // Per element id, the length of `text` where the element began; the first
  // element with an id keeps it.
  std::map<std::string, size_t> id_positions;
};

// The document's visible text: what stands inside "body", without hidden
// elements, style, noscript and template. Refuses what the XML check
// refuses, an unqualified root ("unqualified XHTML needs HTML repair"),
// scripts and EPUB switches, nesting over 256 elements and texts over the
// publication limit.
Result<ChapterText> read_migration_chapter(std::string_view xhtml);

// The range CFI of text[start, end) in the section addressed by `prefix`
// ("/6/4"); none when the span holds no character of the document.
std::optional<std::string> chapter_range_cfi(const ChapterText& chapter, std::string_view prefix,
                                             size_t start, size_t end);

struct MigrationSection {
  std::string path;
  std::string cfi_prefix;  // "/6/4"
  uint64_t spine_step = 0;
  std::optional<SectionLabels> labels;
  std::optional<ChapterText> chapter;
};

struct MigrationPublication {
  // Open for the life of the publication, so that its file can be checked
  // unchanged once matching is done.
  formats::archive::ArchiveIndex archive;
  std::vector<MigrationSection> sections;
};

// The container and package documents read strictly: "invalid EPUB
// container", "invalid EPUB container namespace", "missing EPUB rootfiles",
// "missing EPUB package", "invalid EPUB package", "ambiguous EPUB descriptor
// namespace", "missing EPUB manifest", "unsupported EPUB manifest child",
// "missing EPUB spine", "unsupported EPUB spine child", "no reflowable EPUB
// sections", "publication exceeds migration limit", an href's error, the
// XML check's error or the archive's. A chapter that cannot be read is a
// section without text; an itemref naming no item is skipped but keeps its
// spine step.
Result<MigrationPublication> parse_migration_publication(const std::filesystem::path& path);

// The CFI without its bracketed assertions; '^' and the character it escapes
// are left out too.
std::string strip_cfi_assertions(std::string_view cfi);

// Where an EPUB CFI points: the spine step and, inside the document, the
// text node path and UTF-16 offset of its start. None for other CFIs.
struct CfiPoint {
  std::string prefix;  // between "epubcfi(" and the first '!', without assertions
  uint64_t spine_step = 0;
  std::string node_path;
  uint32_t offset = 0;
};
std::optional<CfiPoint> read_cfi_start(std::string_view cfi);

// The index in the chapter's text of the character at `point`, if any.
std::optional<size_t> chapter_index_of(const ChapterText& chapter, const CfiPoint& point);

}  // namespace bq::note_migration
