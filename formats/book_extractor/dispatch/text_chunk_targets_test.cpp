/*
 * Runs the target builders on small hand-made pages and sections and compares the records the sink
 * receives, parsing the locator JSON where single keys matter. The last test feeds the EPUB
 * accumulator directly and flushes it before looking at its chunks.
 */
#include "formats/book_extractor/dispatch/text_chunk_targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/epub/epub_text.h"

namespace bq::formats::book_extractor {
namespace {

// Gathers what a builder sends into a list. The sink refers to the local list, so the builder may
// use it only during the call.
std::vector<BookSectionExtraction> collect(auto&& run) {
  std::vector<BookSectionExtraction> out;
  run([&](BookSectionExtraction&& r) { out.push_back(std::move(r)); });
  return out;
}

TEST(TextChunkTargets, PdfPages) {
  const auto records = collect([](const SectionSink& sink) {
    // The blank page 0 gives no record, and page 1 keeps its index and the label "Page 2".
    pdf_page_targets({{0, "  "}, {1, std::string(500, 'y')}}, sink);
  });
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.section_index, 1u);
  EXPECT_EQ(r.href, "pdf-page:1");
  EXPECT_EQ(r.chapter_title, "Page 2");
  EXPECT_EQ(r.text.size(), 500u);
  // The record keeps all 500 characters; only the preview is cut to 360.
  EXPECT_EQ(r.source_snapshot->size(), 360u);
  const auto locator = nlohmann::json::parse(*r.locator_json);
  EXPECT_EQ(locator["page_index"], 1);
  EXPECT_EQ(locator["page_number"], 2);
}

TEST(TextChunkTargets, Fb2AndKf8Sections) {
  // Grows to 30,000 bytes, which the splitter divides into three segments.
  std::string long_text;
  while (long_text.size() < 30000) long_text += "word ";
  const auto fb2 = collect([&](const SectionSink& sink) {
    fb2_section_targets({{"fb2-section:0", long_text, std::nullopt, 0}}, sink);
  });
  ASSERT_EQ(fb2.size(), 3u);
  EXPECT_EQ(fb2[2].chunk_index, 2u);
  EXPECT_FALSE(fb2[0].chapter_title);
  // The first 57 bytes reach through the engine key, enough to show the sorted keys and a null
  // label.
  EXPECT_EQ(fb2[0].locator_json->substr(0, 57),
            R"({"chapter_label":null,"chunk_index":0,"engine":"foliate",)");

  const auto kf8 = collect([](const SectionSink& sink) {
    kf8_section_targets({{std::nullopt, "Some text", "Ch", 4, "kf8_fdst", 8, "snap"}}, sink);
  });
  ASSERT_EQ(kf8.size(), 1u);
  const auto locator = nlohmann::json::parse(*kf8[0].locator_json);
  EXPECT_TRUE(locator["href"].is_null());
  EXPECT_EQ(locator["source_kind"], "kf8_fdst");
  EXPECT_EQ(locator["mobi_version"], 8);
  EXPECT_EQ(locator["section_index"], 4);
}

TEST(TextChunkTargets, EpubWordsAreJoinedAtWhitespace) {
  epub::EpubChunkAccumulator acc;
  acc.href = "c.xhtml";
  push_epub_text(acc, "Hello  wor");
  // The break falls inside a word, so "wor" and "ld" must join without a space, while the tab
  // becomes one.
  push_epub_text(acc, "ld\tagain");
  epub::flush_epub_chunk(acc);
  ASSERT_EQ(acc.chunks.size(), 1u);
  EXPECT_EQ(acc.chunks[0].text, "Hello world again");
}

}  // namespace
}  // namespace bq::formats::book_extractor
