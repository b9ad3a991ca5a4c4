/*
 * Checks the name, attribute, reference and whitespace helpers against literal inputs; attribute
 * lookups read one tag produced by Tokenizer, the others take plain strings.
 */
#include "formats/xml/xml_text.h"

#include <gtest/gtest.h>

namespace bq::formats::xml {
namespace {

TEST(XmlNamesTest, LocalNamesAreLowerCasedAfterTheFirstColon) {
  EXPECT_EQ(local_name("ncx:navPoint"), "navpoint");
  EXPECT_EQ(local_name("NAVPOINT"), "navpoint");
  EXPECT_EQ(local_name("a:b:C"), "b:c");
}

TEST(XmlAttributeTest, FindAttributeMatchesLocalNamesCaseSensitively) {
  Tokenizer t("<nav epub:type=\"toc\" Type=\"x\" opf:role='a&amp;b' bad='&nbsp;' xml:lang='en'/>");
  const Event& e = t.next();
  EXPECT_EQ(find_attribute(e, "type"), "toc");
  EXPECT_EQ(find_attribute(e, "role"), "a&b");
  // nbsp is not one of the five predefined entities, so strict unescaping fails and the lookup
  // gives nothing, just as for an absent attribute.
  EXPECT_EQ(find_attribute(e, "bad"), std::nullopt);
  EXPECT_EQ(find_attribute(e, "missing"), std::nullopt);
  EXPECT_EQ(attribute_value(e, "xml:lang"), "en");
  EXPECT_EQ(attribute_value(e, "lang"), "en");
}

TEST(XmlTextTest, DecodeTextUnescapesStrictlyThenLeniently) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  // The surrogate D800 yields no character, so only the spaces around it remain. X41 and +66 give
  // 65 and 66, hence "AB", while the negative, empty and oversized numbers add nothing.
  const Case cases[] = {
      {"Fish &amp; Chips", "Fish & Chips"},
      {"&#65;&#x42;&lt;", "AB<"},
      // Lenient: nbsp is a plain space, unknown names are copied back.
      {"a&nbsp;b &mdash; &", "a b &mdash; &;"},
      {" &#xD800; ", "  "},
      {"&#X41;&#+66;&#-1;&#;&#99999999999;", "AB"},
      {"&;x", "&;x"},
      {"&" + std::string(40, 'q'), "&" + std::string(40, 'q')},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_xml_text(c.raw), c.expected) << c.raw;
}

TEST(XmlTextTest, ResolveReference) {
  EXPECT_EQ(resolve_xml_reference("amp"), "&");
  EXPECT_EQ(resolve_xml_reference("nbsp"), " ");
  EXPECT_EQ(resolve_xml_reference("mdash"), "&mdash;");
  EXPECT_EQ(resolve_xml_reference("#65"), "A");
  EXPECT_EQ(resolve_xml_reference("#x2014"), "\xE2\x80\x94");
  EXPECT_EQ(resolve_xml_reference("#xZZ"), "&#xZZ;");
  // A capital X is refused here and the reference written back, though decode_xml_text turns the
  // same one into "A".
  EXPECT_EQ(resolve_xml_reference("#X41"), "&#X41;");
}

TEST(XmlTextTest, SqueezeWhitespace) {
  // E3 80 80 is U+3000, which counts as whitespace too.
  EXPECT_EQ(squeeze_whitespace(" \t\n\xE3\x80\x80"), std::nullopt);
  EXPECT_EQ(squeeze_whitespace("one\t\ntwo"), "one two");
}

}  // namespace
}  // namespace bq::formats::xml
