// The records the full-text index stores for each chunk of a PDF page, an
// FB2 section or a MOBI/KF8 section, handed out one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/book_extractor/section_extraction.h"

namespace bq::formats::epub {
struct EpubChunkAccumulator;
}

namespace bq::formats::book_extractor {

using SectionSink = std::function<void(BookSectionExtraction&&)>;

struct PdfPageText {
  std::uint32_t page_index = 0;
  std::string text;
};

struct Fb2SectionText {
  std::string href;
  std::string text;
  std::optional<std::string> label;
  std::uint32_t section_index = 0;
};

struct Kf8SectionText {
  std::optional<std::string> href;
  std::string text;
  std::optional<std::string> label;
  std::uint32_t section_index = 0;
  std::string source_kind;  // "mobi6_pagebreak", "kf8_skel_frag" or "kf8_fdst"
  std::uint32_t mobi_version = 0;
  std::optional<std::string> section_snapshot;
};

// One record per page that is not blank.
void pdf_page_targets(const std::vector<PdfPageText>& pages, const SectionSink& sink);
// One record per chunk, section by section.
void fb2_section_targets(const std::vector<Fb2SectionText>& sections, const SectionSink& sink);
void kf8_section_targets(const std::vector<Kf8SectionText>& sections, const SectionSink& sink);

// Feeds the words of `text` to the EPUB accumulator.
void push_epub_text(epub::EpubChunkAccumulator& acc, std::string_view text);

}  // namespace bq::formats::book_extractor
