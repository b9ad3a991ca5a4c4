/*
 * Exercises the FB2 helpers on small hand-written tags and on files in a temporary directory. The
 * tag tests take one event from a tokenizer and pass it to the lookup, map or validation
 * functions, so the document string has to outlive the event.
 */
#include "core/services/publication/fb2_xml_utils.h"

#include <gtest/gtest.h>

#include "testing/archive/zip_writer.h"

namespace bq::publication {
namespace {

namespace xml = formats::xml;

TEST(Fb2XmlUtils, LocalNamesAndAttributeLookup) {
  EXPECT_EQ(fb2_local_name("FB:Section"), "section");
  EXPECT_EQ(fb2_local_name("a:b:c"), "b:c");
  // Two prefixes give the same local name href, and "broken" has no value. The lookup and the map
  // must disagree on which href counts: the first for one, the last for the other.
  const std::string doc = "<image xlink:HREF=\"#a\" l:href=\"#b\" broken alt=\"x&amp;y\"/>";
  xml::Tokenizer tokenizer(doc);
  const xml::Event& tag = tokenizer.next();
  ASSERT_EQ(tag.kind, xml::EventKind::kEmptyTag);
  EXPECT_EQ(fb2_attribute_value(tag, "href"), std::optional<std::string>("#a"));
  EXPECT_EQ(fb2_attribute_value(tag, "alt"), std::optional<std::string>("x&y"));
  EXPECT_EQ(fb2_attribute_value(tag, "title"), std::nullopt);
  const Fb2AttributeMap map = fb2_attribute_map(tag);
  ASSERT_NE(find_fb2_attribute(map, "href"), nullptr);
  EXPECT_EQ(*find_fb2_attribute(map, "href"), "#b");  // the later one wins in the map
}

TEST(Fb2XmlUtils, AttributeValidation) {
  // The entity nbsp is not predefined in XML and a bare ampersand starts no reference, so both are
  // refused, while numeric references pass.
  const std::pair<const char*, bool> cases[] = {
      {"<p id=\"a\" x='b &#65; &lt;'>", true},
      {"<p>", true},
      {"<p/>", true},
      {"<p id>", false},
      {"<p id=a>", false},
      {"<p alt=\"&nbsp;\">", false},
      {"<p alt=\"a & b\">", false},
  };
  for (const auto& [doc, ok] : cases) {
    xml::Tokenizer tokenizer(doc);
    const xml::Event& tag = tokenizer.next();
    auto status = validate_fb2_attributes(doc, tag);
    EXPECT_EQ(status.has_value(), ok) << doc;
    if (!status) {
      EXPECT_EQ(status.error().code, "invalid_fb2");
      EXPECT_EQ(status.error().phase, "parse");
    }
  }
}

TEST(Fb2XmlUtils, EscapingAndAttributes) {
  EXPECT_EQ(escape_fb2_xml_text("<&\">'"), "&lt;&amp;&quot;&gt;'");
  std::string out = "<a";
  push_xml_attribute(out, "href", "x\"y");
  EXPECT_EQ(out, "<a href=\"x&quot;y\"");
}

TEST(Fb2XmlUtils, DurableWriteCreatesParentsAndTruncates) {
  formats::archive::testing::TempDir dir;
  const auto path = dir.path() / "a" / "b" / "f.txt";
  ASSERT_TRUE(write_file_durably(path, std::string_view("long content")));
  ASSERT_TRUE(write_file_durably(path, std::string_view("short")));
  // Five bytes are left, so nothing of the longer first content remains behind "short".
  EXPECT_EQ(formats::archive::testing::read_file(path).size(), 5u);
  // The parent of this path is a regular file, so creating directories fails and the error path is
  // reached.
  auto failed = write_file_durably(path / "under-a-file", std::string_view("x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "io_error");
  EXPECT_EQ(failed.error().phase, "write");
}

}  // namespace
}  // namespace bq::publication
