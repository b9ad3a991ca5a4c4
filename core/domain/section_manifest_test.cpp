/*
 * Fixes the exact results of the manifest code: how an entry is normalised, which bytes enter the
 * digest and how the PDF locator text looks. Expected hashes are computed from inputs spelled out
 * in the tests, so a change in field order or byte order shows up as a mismatch.
 */
#include "core/domain/section_manifest.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/utils/sha256.h"

namespace bq::domain {
namespace {

TEST(SectionManifest, EntriesAreNormalisedButHashTheRawText) {
  BookSectionExtraction e;
  e.section_index = 2;
  e.chunk_index = 1;
  e.href = " ch2.xhtml ";
  e.text = "  a \n b ";
  // White space only, so the title must come out absent rather than empty.
  e.chapter_title = " \t ";
  e.source_snapshot = "  snap  shot ";
  const MarkdownManifestSection s = manifest_section_from_extraction(e);
  EXPECT_EQ(s.chunk_text, "a b");
  EXPECT_EQ(s.href, "ch2.xhtml");
  EXPECT_EQ(s.text_hash, sha256_hex(std::string_view("  a \n b ")));
  EXPECT_EQ(s.chapter_title, std::nullopt);
  EXPECT_EQ(s.source_snapshot, "snap shot");
  EXPECT_EQ(s.locator_json, std::nullopt);
  EXPECT_EQ(s.section_index, 2u);
  EXPECT_EQ(s.chunk_index, 1u);
}

TEST(SectionManifest, DigestCoversIndexesAndTextsButNotTheHash) {
  // Four different index bytes make a wrong byte order visible. The second index is built with an
  // explicit length, because a plain literal would end at its first zero byte.
  MarkdownManifestSection a{0x01020304, 5, "h", "text", "hash1", "Title", std::nullopt, "{}"};
  // The stream: leading text, then 04 03 02 01, 05 00 00 00, "h", "text", "Title", "{}".
  const std::string stream =
      std::string("lead") + "\x04\x03\x02\x01" + std::string("\x05\0\0\0", 4) + "htextTitle{}";
  const std::vector<MarkdownManifestSection> list = {a};
  EXPECT_EQ(manifest_sections_digest("lead", list), sha256_hex(std::string_view(stream)));

  auto other_hash = list;
  other_hash[0].text_hash = "hash2";
  EXPECT_EQ(manifest_sections_digest("lead", other_hash), manifest_sections_digest("lead", list));
  // The counterpart to the hash case: a changed title must change the digest.
  auto other_title = list;
  other_title[0].chapter_title = "Other";
  EXPECT_NE(manifest_sections_digest("lead", other_title), manifest_sections_digest("lead", list));
}

TEST(SectionManifest, PdfPageLocator) {
  // Comparing the whole text also pins the key order and the members written as null.
  EXPECT_EQ(pdf_page_locator_json("bk", 0, 3, std::nullopt).value(),
            "{\"version\":1,\"engine\":\"pdf\",\"book_uuid\":\"bk\",\"target_kind\":\"locator\","
            "\"href\":\"pdf-page:0\",\"section_index\":0,\"chunk_index\":3,"
            "\"cfi\":\"pdf-page:0\",\"cfi_range\":\"pdf-page:0\",\"text\":null,"
            "\"chapter_label\":\"Page 1\",\"selection_text\":null,\"range_snapshot\":null,"
            "\"source_snapshot\":null,\"query\":null,\"snippet_text\":null,"
            "\"search_hint\":null,\"percentage\":null,\"page_index\":0,\"page_number\":1}");

  // 5000 characters of input, far more than the snippet keeps, so the cut is exercised.
  std::string page;
  for (int i = 0; i < 1000; ++i) page += "word\n";
  // The largest page index checks the widened page number, and the quote in the uuid checks the
  // escaping.
  const std::string json = pdf_page_locator_json("b\"k", 4294967295u, 0, page).value();
  const std::string snippet = normalized_snippet(page);
  // Pins the length separately, since the expected snippet comes from the same helper as the
  // locator's.
  EXPECT_EQ(snippet.size(), 360u);
  EXPECT_NE(json.find("\"source_snapshot\":\"" + snippet + "\""), std::string::npos);
  EXPECT_NE(json.find("\"search_hint\":\"" + snippet + "\""), std::string::npos);
  EXPECT_NE(json.find("\"book_uuid\":\"b\\\"k\""), std::string::npos);
  // The closing brace in the pattern also shows that `page_number` is the last key.
  EXPECT_NE(json.find("\"page_number\":4294967296}"), std::string::npos);
  EXPECT_NE(json.find("\"chapter_label\":\"Page 4294967296\""), std::string::npos);
}

}  // namespace
}  // namespace bq::domain
