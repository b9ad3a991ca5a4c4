/*
 * Checks the value helpers by comparing their results with fixed inputs and expected outputs. The
 * clock and the random identifiers have no fixed answer, so those tests check a range, a shape and
 * the absence of repeats instead. The list-merging test takes its expected value from
 * normalize_string_list, so it relies on the test of that function to show that the shared rules
 * are right.
 */
#include "core/utils/value_helpers.h"

#include <gtest/gtest.h>

#include <set>

namespace bq {
namespace {

TEST(UnixNowSecs, IsCurrentTime) {
  const uint64_t now = unix_now_secs();
  EXPECT_GT(now, 1700000000u);  // after 2023
  EXPECT_LT(now, 4102444800u);  // before 2100
}

TEST(HexEncode, LowerCaseHighHalfFirst) {
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(hex_encode(std::span<const uint8_t>(bytes)), "00abff");
  // 0x01 must give "01", not "1": the leading zero of a byte is kept.
  EXPECT_EQ(hex_encode(std::string_view("\x01\x10")), "0110");
  EXPECT_EQ(hex_encode(std::string_view()), "");
}

TEST(EscapeHtml, EscapesAmpersandFirstAndLeavesQuotes) {
  EXPECT_EQ(escape_html("a<b>&c"), "a&lt;b&gt;&amp;c");
  // Text that already looks escaped is escaped again. The order matters inside the helper too:
  // replacing "<" before "&" would turn "<" into "&amp;lt;".
  EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_html("\"it's\""), "\"it's\"");
  EXPECT_EQ(escape_html(""), "");
}

TEST(NewUuidString, RandomVersion4LowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_uuid_string();
    // An ASSERT, because the fixed positions 14 and 19 are indexed below and must exist.
    ASSERT_EQ(id.size(), 36u);
    for (size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(id[k], '-');
      } else {
        EXPECT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    EXPECT_TRUE(is_lower_uuid(id)) << id;
    EXPECT_EQ(id[14], '4') << id;
    // The top two bits of this digit are the UUID variant, binary 10, which leaves 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops repeats, so 64 members means that no identifier came twice.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(IsLowerUuid, OnlyTheHyphenatedLowerCaseForm) {
  // The refused texts each break one rule: upper case, no hyphens, braces, 35 characters, "_" at
  // position 23, and "g" as a digit.
  const std::pair<const char*, bool> cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0F8FAD5B-d9cb-469f-a165-70867728950e", false},
      {"0f8fad5bd9cb469fa16570867728950e", false},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_lower_uuid(text), expected) << text;
}

TEST(HexDigitValue, EitherCaseAndNothingElse) {
  // "/", ":", "@", "`", "g" and "G" border the accepted ranges and catch bounds that are off by
  // one; '\xC3' is negative where char is signed.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15},
                                        {'g', -1}, {'G', -1}, {'/', -1}, {':', -1},
                                        {'@', -1}, {'`', -1}, {' ', -1}, {'\xC3', -1}};
  for (const auto& [c, value] : cases) {
    EXPECT_EQ(hex_digit_value(c), value) << c;
    EXPECT_EQ(is_hex_digit(c), value >= 0) << c;
  }
}

TEST(NormalizeStringList, TrimsDropsSortsAndDeduplicates) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // " b" and "b " become equal only once trimmed, so trimming has to come before removing
  // duplicates. The third case wraps "z" in U+3000 and U+00A0, which an ASCII-only trim would
  // leave in place.
  const std::vector<Case> cases = {
      {{" b", "a", "", "b ", "  "}, {"a", "b"}},
      {{}, {}},
      {{"\xE3\x80\x80z\xC2\xA0", "z"}, {"z"}},
      // Byte order: upper case before lower case, multi-byte UTF-8 last.
      {{"\xC3\xA9", "b", "B", "a"}, {"B", "a", "b", "\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> values = c.in;
    normalize_string_list(values);
    EXPECT_EQ(values, c.out);
  }
}

// Merging gives exactly what normalizing the two lists together gives,
// whether or not either side was normalized before.
TEST(MergeStringLists, EqualsNormalizingBothTogether) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"a", "c", "e"}, {"d", "b", "c"}}, {{}, {" x ", "x", ""}}, {{"b", "a", "b"}, {}},
      {{" a", "z"}, {"a ", "\xC2\xA0y"}}, {{"m"}, {"m", "m"}},
  };
  for (const auto& [into, from] : cases) {
    std::vector<std::string> expected = into;
    expected.insert(expected.end(), from.begin(), from.end());
    normalize_string_list(expected);
    std::vector<std::string> merged = into;
    merge_string_lists(merged, from);
    EXPECT_EQ(merged, expected);
  }
}

TEST(IsBlockedStatus, TrimmedCaseInsensitiveExactMatch) {
  const std::pair<const char*, bool> cases[] = {
      {"blocked", true},    {" BLOCKED ", true}, {"BlOcKeD\n", true}, {"blocked.", false},
      {"unblocked", false}, {"", false},         {"pending", false},  {"block ed", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_blocked_status(text), expected) << text;
}

}  // namespace
}  // namespace bq
