// A book's index manifest and index documents, built from its extracted
// sections (in memory and from the sections file) or, when there are none,
// from its Markdown text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain/section_manifest.h"
#include "core/search/search_document.h"
#include "core/services/search/book_manifest.h"
#include "core/utils/error.h"

namespace bq::services::search {

using bq::search::SearchIndexDocument;

struct BookTextIndexInput {
  std::vector<domain::BookSectionExtraction> sections;
  std::optional<std::string> sections_path;
  std::optional<std::string> markdown;
  std::optional<std::string> source_revision;
};

inline constexpr size_t kSplitThresholdChars = 2000;
inline constexpr size_t kPieceTargetChars = 1600;
inline constexpr size_t kPieceCeilingChars = 1760;
inline constexpr size_t kLowestBreakChars = 1441;
inline constexpr size_t kPieceOverlapChars = 240;
inline constexpr uint32_t kChunkMultiplier = 10000;
inline constexpr size_t kSnapshotChars = 360;

// The manifest of a book's sections and the documents made from them. The
// manifest made from the sections (in memory, then the file's) keeps none
// of them: its digest, counts and readable characters are taken as each
// section's documents are made, and each section of `input` is let go
// then, so that a book of many small sections is held once as documents.
Result<std::pair<MarkdownManifest, std::vector<SearchIndexDocument>>> build_book_index_documents(
    std::string_view book_uuid, BookTextIndexInput input, int64_t created_at);

std::vector<SearchIndexDocument> build_section_documents(
    std::string_view book_uuid, std::string_view owner_key,
    const domain::MarkdownManifestSection& section);

// String fields white-space-collapsed; optional ones that collapse to empty
// become absent; an absent title becomes empty. The text and the title lose
// their soft hyphens, which would part their words for the search.
domain::BookSectionExtraction normalize_extracted_section(const domain::BookSectionExtraction& s);

// Collapsed, cut to its first 360 characters.
std::string text_snapshot(std::string_view text);

// The pieces of a long section text (at most 2,000 characters stay whole),
// as views of `text`.
std::vector<std::string_view> split_section_text(std::string_view text);

}  // namespace bq::services::search
