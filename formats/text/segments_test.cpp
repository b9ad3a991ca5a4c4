#include "formats/text/segments.h"

#include <gtest/gtest.h>

#include "formats/text/unicode.h"

namespace bq::formats::text {
namespace {

TEST(SplitTextSegmentsTest, ShortTextsAndWhitespace) {
  EXPECT_TRUE(split_text_segments("").empty());
  EXPECT_TRUE(split_text_segments(" \t\n\xE3\x80\x80").empty());
  EXPECT_EQ(split_text_segments("  a \t b\n\nc  "), std::vector<std::string>{"a b c"});
  EXPECT_EQ(split_text_segments(std::string(12000, 'x')).size(), 1u);
}

TEST(SplitTextSegmentsTest, CutsAtBreaksWithinTheSearchWindow) {
  {
    auto s = split_text_segments(std::string(12001, 'x'));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].size(), 12000u);
    EXPECT_EQ(s[1], "x");
  }
  {
    auto s = split_text_segments(std::string(12000, 'x') + ".");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].size(), 12001u);
  }
  {
    // Forward search finds the full stop 100 characters past the limit.
    auto s = split_text_segments(std::string(12100, 'x') + "." + std::string(50, 'y'));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].size(), 12101u);
    EXPECT_EQ(s[1], std::string(50, 'y'));
  }
  {
    // No break ahead: the backward search cuts after the last space.
    auto s = split_text_segments(std::string(11900, 'x') + " " + std::string(1000, 'y'));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], std::string(11900, 'x'));
    EXPECT_EQ(s[1], std::string(1000, 'y'));
  }
}

TEST(SplitTextSegmentsTest, CountsCharactersNotBytes) {
  // 12001 CJK characters, the last one an ideographic full stop.
  std::string text;
  for (int i = 0; i < 12000; ++i) text += "\xE4\xB8\xAD";
  text += "\xE3\x80\x82";
  auto s = split_text_segments(text);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(utf8_length(s[0]), 12001u);
}

}  // namespace
}  // namespace bq::formats::text
