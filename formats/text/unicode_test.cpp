#include "formats/text/unicode.h"

#include <gtest/gtest.h>

namespace bq::formats::text {
namespace {

TEST(Utf8Test, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a\x80z", "a\xEF\xBF\xBDz"},
      // E2 82 is a valid prefix cut short by 'z': one replacement.
      {"\xE2\x82z", "\xEF\xBF\xBDz"},
      // Surrogates encoded in UTF-8 are invalid, byte by byte after ED.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(WhitespaceTest, TrimSplitAndCollapseUseUnicodeWhiteSpace) {
  const std::string text = "\xE3\x80\x80 one\t\ntwo\xC2\xA0three \xE2\x80\xA9";
  EXPECT_EQ(trim_unicode_whitespace(text), "one\t\ntwo\xC2\xA0three");
  EXPECT_EQ(collapse_unicode_whitespace(text), "one two three");
  EXPECT_TRUE(split_unicode_whitespace(" \t\xE3\x80\x80").empty());
  EXPECT_EQ(utf8_length("a\xC3\xA9\xE4\xB8\xAD"), 3u);
}

}  // namespace
}  // namespace bq::formats::text
