/*
 * Checks that both functions accept the same texts and refuse the same ones, and what each returns
 * for a name and for hex digits.
 */
#include "core/domain/highlight_color.h"

#include <gtest/gtest.h>

namespace bq::domain {
namespace {

TEST(HighlightColor, NormalizeKeepsNamesAndUpperCasesHex) {
  struct Case {
    const char* input;
    const char* normalized;
    const char* hex;
  };
  // The U+3000 before "#ffFFaa" is a space outside ASCII, so trimming must know Unicode
  // whitespace.
  const Case cases[] = {
      {"yellow", "yellow", "#F6D768"},   {"  pink\t", "pink", "#ED8FB4"},
      {"blue", "blue", "#82B1FF"},       {"green", "green", "#77C98F"},
      {"#a1b2c3", "#A1B2C3", "#A1B2C3"}, {"\u3000#ffFFaa ", "#FFFFAA", "#FFFFAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto normalized = normalize_highlight_color(c.input);
    ASSERT_TRUE(normalized) << normalized.error().display();
    EXPECT_EQ(*normalized, c.normalized);
    auto hex = highlight_color_hex(c.input);
    ASSERT_TRUE(hex) << hex.error().display();
    EXPECT_EQ(*hex, c.hex);
  }
}

TEST(HighlightColor, RefusesEverythingElse) {
  // Covers empty text, a name in the wrong case, an unknown name, wrong lengths, a missing or
  // doubled "#" and a digit outside the hex range.
  for (const char* input :
       {"", "Yellow", "red", "#12345", "#1234567", "123456", "#12345g", "##12345"}) {
    SCOPED_TRACE(input);
    auto normalized = normalize_highlight_color(input);
    ASSERT_FALSE(normalized);
    EXPECT_EQ(normalized.error().display(), "invalid highlight RGB color");
    EXPECT_FALSE(highlight_color_hex(input));
  }
}

}  // namespace
}  // namespace bq::domain
