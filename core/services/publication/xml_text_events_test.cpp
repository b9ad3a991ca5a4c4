/*
 * Checks both text helpers against tables of inputs and expected outputs, naming the failing input
 * in the message.
 */
#include "core/services/publication/xml_text_events.h"

#include <gtest/gtest.h>

#include <string>

namespace bq::publication {
namespace {

TEST(XmlTextEvents, LineEndsBecomeNewlines) {
  // In "a\r\r\nb" the first '\r' stands alone and the second belongs to the pair, so two newlines
  // come out, not three.
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\r\r\nb", "a\n\nb"},     {"\n\r", "\n\n"},
      {"end\r", "end\n"}, {"", ""},         {"no breaks", "no breaks"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_line_ends(text), expected) << text;
}

TEST(XmlTextEvents, ReferencesResolveToTheirText) {
  // The bytes E4 B8 AD are U+4E2D in UTF-8, which shows that hexadecimal references are encoded
  // too.
  const std::pair<std::string, std::string> cases[] = {
      {"lt", "<"},
      {"gt", ">"},
      {"amp", "&"},
      {"quot", "\""},
      {"apos", "'"},
      {"#65", "A"},
      {"#x4E2D", "\xE4\xB8\xAD"},
      // Names outside the predefined five, and numbers that name no
      // character, are kept as written.
      {"nbsp", "&nbsp;"},
      {"LT", "&LT;"},
      {"#xD800", "&#xD800;"},
      {"#0", "&#0;"},
      {"#", "&#;"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(resolve_reference_text(name), expected) << name;
  }
}

}  // namespace
}  // namespace bq::publication
