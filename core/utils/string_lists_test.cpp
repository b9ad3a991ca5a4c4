#include "core/utils/string_lists.h"

#include <gtest/gtest.h>

namespace bq {
namespace {

TEST(NormalizeStringList, TrimsDropsSortsAndDeduplicates) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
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

// The unnormalized lists keep blank and untrimmed values as they are.
TEST(SortUnique, SortsByBytesKeepsEachOnceAndTrimsNothing) {
  std::vector<std::string> values = {"b", " a", "", "b", "B", ""};
  sort_unique(values);
  EXPECT_EQ(values, (std::vector<std::string>{"", " a", "B", "b"}));
  append_sorted_unique(values, {"a", "b", ""});
  EXPECT_EQ(values, (std::vector<std::string>{"", " a", "B", "a", "b"}));

  std::vector<std::string> seen = {"z"};
  for (std::string_view value : {"a", "z", "a", " a"}) append_once(seen, value);
  EXPECT_EQ(seen, (std::vector<std::string>{"z", "a", " a"}));
}

}  // namespace
}  // namespace bq
