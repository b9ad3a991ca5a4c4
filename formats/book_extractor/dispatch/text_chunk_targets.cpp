/*
 * Turns the text of PDF pages, FB2 sections and MOBI/KF8 sections into index records and passes
 * each to the sink as soon as it is built, so that no list of records is held here. A PDF page
 * becomes a single record, while section text is first split into segments numbered from 0 within
 * their section. In each case the chunk's other fields are filled before its locator, because the
 * locator JSON is written from them.
 */
#include "formats/book_extractor/dispatch/text_chunk_targets.h"

#include <fmt/format.h>

#include "formats/book_extractor/extraction_records.h"
#include "formats/epub/epub_text.h"
#include "formats/text/segments.h"
#include "formats/text/unicode.h"

namespace bq::formats::book_extractor {
namespace {

// Empties the chunk by moving its strings out, so it has to be the last use of it. The chunk's
// chapter_label becomes the record's chapter_title.
BookSectionExtraction record_of(ExtractedTextChunk&& chunk) {
  BookSectionExtraction r;
  r.section_index = chunk.section_index;
  r.chunk_index = chunk.chunk_index;
  r.text = std::move(chunk.text);
  r.href = std::move(chunk.href);
  r.chapter_title = std::move(chunk.chapter_label);
  r.source_snapshot = std::move(chunk.source_snapshot);
  r.locator_json = std::move(chunk.locator_json);
  return r;
}

// The chunk of one text segment of a section; the caller adds the locator.
template <class Section>
ExtractedTextChunk section_segment_chunk(std::string segment, const Section& section,
                                         std::uint32_t chunk_index) {
  ExtractedTextChunk chunk;
  // The snapshot has to be taken before the next line moves the segment away.
  chunk.source_snapshot = chunk_source_snapshot(segment);
  chunk.text = std::move(segment);
  chunk.href = section.href;
  // The label is cut here, before the locator copies it, so that both the record and its locator
  // hold the short form.
  chunk.chapter_label = chunk_chapter_label(section.label);
  chunk.section_index = section.section_index;
  chunk.chunk_index = chunk_index;
  return chunk;
}

}  // namespace

void pdf_page_targets(const std::vector<PdfPageText>& pages, const SectionSink& sink) {
  for (const PdfPageText& page : pages) {
    // A skipped page leaves a gap in the section indexes, since these follow the page index and
    // not the number of records sent.
    if (text::trim_unicode_whitespace(page.text).empty()) continue;
    ExtractedTextChunk chunk;
    chunk.text = page.text;
    chunk.href = fmt::format("pdf-page:{}", page.page_index);
    // Widened to 64 bits before adding, as the largest 32-bit index plus 1 would wrap and read
    // "Page 0".
    chunk.chapter_label = fmt::format("Page {}", std::uint64_t{page.page_index} + 1);
    chunk.source_snapshot = chunk_source_snapshot(page.text);
    chunk.section_index = page.page_index;
    chunk.chunk_index = 0;
    chunk.locator_json =
        chunk_locator_json("pdf", chunk,
                           {{"cfi", *chunk.href},
                            {"cfi_range", *chunk.href},
                            {"page_index", static_cast<std::int64_t>(page.page_index)},
                            {"page_number", static_cast<std::int64_t>(page.page_index) + 1}});
    sink(record_of(std::move(chunk)));
  }
}

void fb2_section_targets(const std::vector<Fb2SectionText>& sections, const SectionSink& sink) {
  for (const Fb2SectionText& section : sections) {
    // Restarts for each section, so a chunk is identified by section index and chunk index
    // together.
    std::uint32_t k = 0;
    for (std::string& segment : text::split_text_segments(section.text)) {
      ExtractedTextChunk chunk = section_segment_chunk(std::move(segment), section, k++);
      chunk.locator_json =
          chunk_locator_json("foliate", chunk, {{"source_kind", std::string("fb2_xml")}});
      sink(record_of(std::move(chunk)));
    }
  }
}

void kf8_section_targets(const std::vector<Kf8SectionText>& sections, const SectionSink& sink) {
  for (const Kf8SectionText& section : sections) {
    std::uint32_t k = 0;
    for (std::string& segment : text::split_text_segments(section.text)) {
      ExtractedTextChunk chunk = section_segment_chunk(std::move(segment), section, k++);
      chunk.locator_json =
          chunk_locator_json("foliate", chunk,
                             {{"source_kind", section.source_kind},
                              {"mobi_version", static_cast<std::int64_t>(section.mobi_version)}});
      // The record falls back to the section's snapshot; the locator keeps null.
      if (!chunk.source_snapshot) chunk.source_snapshot = section.section_snapshot;
      sink(record_of(std::move(chunk)));
    }
  }
}

void push_epub_text(epub::EpubChunkAccumulator& acc, std::string_view text) {
  epub::append_epub_text(acc, text);
}

}  // namespace bq::formats::book_extractor
