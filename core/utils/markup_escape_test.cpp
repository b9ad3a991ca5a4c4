#include "core/utils/markup_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace bq {
namespace {

TEST(MarkupEscape, EscapesTheChosenCharacterSets) {
  const std::string text = "a&b<c>d\"e'f";
  struct Case {
    MarkupEscapes escapes;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "a&amp;b&lt;c&gt;d\"e'f"},
      {{.quote = true}, "a&amp;b&lt;c&gt;d&quot;e'f"},
      {{.quote = true, .apostrophe = "&apos;"}, "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {{.quote = false, .apostrophe = "&#39;"}, "a&amp;b&lt;c&gt;d\"e&#39;f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_markup(text, c.escapes), c.expected);
  }
}

TEST(MarkupEscape, KeepsOtherBytesAndAppends) {
  // Multi-byte UTF-8, a NUL and an already escaped entity pass byte for byte
  // apart from the ampersand.
  const std::string text = std::string("\xE4\xB8\xAD&amp;", 8) + std::string(1, '\0');
  EXPECT_EQ(escape_markup(text), std::string("\xE4\xB8\xAD&amp;amp;", 12) + std::string(1, '\0'));
  EXPECT_EQ(escape_markup(""), "");

  std::string out = "<kept>";
  append_escaped_markup(out, "x<y", {.quote = true});
  EXPECT_EQ(out, "<kept>x&lt;y");
}

TEST(EscapeHtml, EscapesAmpersandFirstAndLeavesQuotes) {
  EXPECT_EQ(escape_html("a<b>&c"), "a&lt;b&gt;&amp;c");
  EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_html("\"it's\""), "\"it's\"");
  EXPECT_EQ(escape_html(""), "");
  // Escaped characters at both ends and side by side, between runs kept.
  EXPECT_EQ(escape_html("<<\xE4\xB8\xAD&>"), "&lt;&lt;\xE4\xB8\xAD&amp;&gt;");
}

}  // namespace
}  // namespace bq
