// The single entry of text extraction for the search index: the extractor is
// chosen by the file's extension and its record converted into index lines.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/error.h"
#include "formats/book_extractor/dispatch/text_chunk_targets.h"
#include "formats/book_extractor/extraction_records.h"

namespace bq::formats::book_extractor {

inline constexpr std::string_view kMarkdownExtractorLabel = "cmark-gfm";

struct BookTextExtraction {
  std::vector<BookSectionExtraction> chunks;
  std::optional<std::string> text;
  // Left absent by extraction; the index worker owns their meaning.
  std::optional<std::string> source_revision;
  std::optional<std::string> extraction_revision;
};

// "fbz" for a name ending ".fb2.zip"; otherwise the extension without
// leading dots, ASCII lower-cased; empty when there is none.
std::string book_format_extension(const std::filesystem::path& path);

// Failures are "native book extraction failed for {path}" with the
// extractor's error as cause. `cancelled` is polled while a PDF book's text
// is read in its helper process, which it ends (code "cancelled").
Result<BookTextExtraction> extract_book_text(const std::filesystem::path& path,
                                             const std::function<bool()>& cancelled = {});

BookTextExtraction into_book_text_extraction(ExtractedBookText extracted);

struct MarkdownReduction {
  std::string text;
  std::uint64_t searchable_chars = 0;
};
// The text and code of a CommonMark document, line breaks kept.
MarkdownReduction reduce_markdown(std::string_view markdown);

}  // namespace bq::formats::book_extractor
