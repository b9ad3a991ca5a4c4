/*
 * Pins the exact limits and output form of the shared record helpers, then checks that plain text
 * chunks are numbered and get their previews from the same snapshot helper.
 */
#include "formats/book_extractor/extraction_records.h"

#include <gtest/gtest.h>

#include "formats/book_extractor/plain_text_chunks.h"
#include "formats/text/unicode.h"

namespace bq::formats::book_extractor {
namespace {

TEST(ExtractionRecordsTest, SnapshotKeepsAtMost360Characters) {
  std::string cjk360, cjk361;
  for (int i = 0; i < 360; ++i) cjk360 += "\xE4\xB8\xAD";
  // One character more than the limit, and 1083 bytes against 1080, so a cut by bytes would show
  // at once.
  cjk361 = cjk360 + "\xE6\x96\x87";
  EXPECT_EQ(chunk_source_snapshot(cjk360), cjk360);
  EXPECT_EQ(chunk_source_snapshot(cjk361), cjk360);
  EXPECT_EQ(chunk_source_snapshot("  a \n\t b  "), "a b");
  // The ideographic space U+3000 counts as whitespace, so nothing remains and the result is
  // absent, not an empty string.
  EXPECT_EQ(chunk_source_snapshot(" \xE3\x80\x80 "), std::nullopt);
  // Counted are a, b and the Chinese character; the space, the no-break space and the newline are
  // not.
  EXPECT_EQ(count_searchable_chars("a b\xC2\xA0\xE4\xB8\xAD\n"), 3u);
}

TEST(ExtractionRecordsTest, LocatorJsonIsCompactWithSortedKeys) {
  ExtractedTextChunk chunk;
  chunk.href = "OEBPS/ch1.xhtml";
  chunk.section_index = 2;
  chunk.chunk_index = 1;
  chunk.source_snapshot = "Say \"hi\"";
  // The extra key source_kind lands between section_index and source_snapshot, which shows that
  // extras are sorted in with the fixed keys.
  EXPECT_EQ(
      chunk_locator_json("foliate", chunk, {{"source_kind", std::string("epub_spine_xhtml")}}),
      "{\"chapter_label\":null,\"chunk_index\":1,\"engine\":\"foliate\","
      "\"href\":\"OEBPS/ch1.xhtml\",\"section_index\":2,\"source_kind\":\"epub_spine_xhtml\","
      "\"source_snapshot\":\"Say \\\"hi\\\"\",\"target_kind\":\"locator\",\"version\":1}");
}

TEST(ExtractionRecordsTest, ElapsedMillisecondsNeverWrapBelowZero) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(elapsed_ms_since(now + std::chrono::hours(1)), 0u);
  // Only a lower bound can be tested, as time goes on between the two clock readings.
  EXPECT_GE(elapsed_ms_since(now - std::chrono::seconds(2)), 2000u);
}

TEST(PlainTextChunksTest, SegmentsBecomeNumberedChunksWithoutLocators) {
  EXPECT_TRUE(build_plain_text_chunks(" \n ").empty());
  std::string text;
  // Gives 33,000 bytes, which fill three chunks.
  for (int i = 0; i < 3000; ++i) text += "word word. ";
  const auto chunks = build_plain_text_chunks(text);
  ASSERT_EQ(chunks.size(), 3u);
  for (std::uint32_t k = 0; k < chunks.size(); ++k) {
    EXPECT_EQ(chunks[k].chunk_index, k);
    EXPECT_EQ(chunks[k].section_index, 0u);
    EXPECT_FALSE(chunks[k].href || chunks[k].chapter_label || chunks[k].locator_json);
    EXPECT_EQ(chunks[k].source_snapshot, chunk_source_snapshot(chunks[k].text));
  }
}

}  // namespace
}  // namespace bq::formats::book_extractor
