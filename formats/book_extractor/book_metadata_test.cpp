/*
 * Pins how value trees are flattened, how the record drops blank fields, and what the text
 * routines make of markup, entities and XML. The cases run on literals alone, without files, and
 * some fix the exact spot where two similar routines part.
 */
#include "formats/book_extractor/book_metadata.h"

#include <gtest/gtest.h>

namespace bq::formats::book_extractor {
namespace {

using V = MetadataValue;

TEST(MetadataValueTest, Flattening) {
  EXPECT_EQ(value_text(V::of_list({V::of_text("A"), V::of_text("  "), V::of_text("B")})), "A, B");
  EXPECT_EQ(value_text(V::of_list({V::of_text(""), V::of_text(" ")})), std::nullopt);
  EXPECT_EQ(value_text(V::of_map({{"fr", V::of_text("")}, {"en", V::of_text("Hello")}})), "Hello");
  // One value goes through both routines to show their difference: value_text passes over the
  // blank "value" entry to "name", while value_name_text stops at it.
  const V value_then_name = V::of_map({{"value", V::of_text("")}, {"name", V::of_text("Ann")}});
  EXPECT_EQ(value_text(value_then_name), "Ann");
  EXPECT_EQ(value_name_text(value_then_name), std::nullopt);
  EXPECT_EQ(value_name_text(V::of_list({V::of_map({{"name", V::of_text(" Ann ")}}),
                                        V::of_map({{"name", V::of_text("Bo")}})})),
            "Ann, Bo");
}

TEST(BookMetadataTest, BuildDropsEmptyFieldsAndCovers) {
  RawBookMetadata raw;
  raw.title = V::of_text("  T  ");
  raw.description = V::of_text("<br/>");
  // `raw` is copied into the call, so the title set above is still there for the second build.
  auto m = build_book_metadata(raw, ExtractedCover{{}, "image/png"});
  EXPECT_EQ(m.title, "T");
  EXPECT_EQ(m.description, std::nullopt);
  EXPECT_FALSE(m.cover_bytes || m.cover_mime);
  EXPECT_EQ(m.page_progression_direction, std::nullopt);
  // The tags are escaped, so they are not markup yet when tags are removed, and they stay in the
  // description.
  raw.description = V::of_text("&lt;p&gt;Hi&lt;/p&gt;");
  m = build_book_metadata(raw, ExtractedCover{{1, 2}, "image/png"});
  EXPECT_EQ(m.cover_mime, "image/png");
  EXPECT_EQ(m.description, "<p>Hi</p>");
}

TEST(BookMetadataTest, TextRoutines) {
  EXPECT_EQ(html_to_text("<p>Tom &amp; Jerry</p>\n<p>2</p>"), "Tom & Jerry 2");
  EXPECT_EQ(html_to_text("a > b"), "a b");
  EXPECT_EQ(html_to_text("&amp;lt;b&amp;gt;"), "<b>");
  EXPECT_EQ(normalize_page_progression_direction(" RTL "), "rtl");
  EXPECT_EQ(normalize_page_progression_direction("default"), std::nullopt);
  // The empty x and the blank prefixed title are passed over. The next title gives "A b &", with a
  // space added before b but none after it, where the text already has one.
  EXPECT_EQ(
      first_element_text(
          "<r><x/><t:title> </t:title><title>A<i>b</i> &amp;</title><title>C</title></r>", "title"),
      "A b &");
  // Text written as references keeps what they stand for, where they stand.
  for (const auto& [xml, text] : std::vector<std::pair<std::string, std::string>>{
           {"<t>Tom &amp; Jerry</t>", "Tom & Jerry"},
           {"<t>caf&#xE9; &lt;3 Fran&#231;ois</t>", "caf\u00e9 <3 Fran\u00e7ois"},
           {"<t>O&apos;Brien&nbsp;&quot;Q&quot;</t>", "O'Brien \"Q\""},
           {"<t>&unknown; name</t>", "&unknown; name"},
           {"<t><p>Rock &amp; roll</p><p>Two</p></t>", "Rock & roll Two"},
       })
    EXPECT_EQ(first_element_text(xml, "t"), text) << xml;
}

}  // namespace
}  // namespace bq::formats::book_extractor
