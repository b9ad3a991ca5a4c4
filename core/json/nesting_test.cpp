#include "core/json/nesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::json {
namespace {

std::string nested(std::size_t depth, char open, char close, std::string_view inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) {
    text += open;
    if (open == '{') text += "\"k\":";
  }
  text += inner;
  text.append(depth, close);
  return text;
}

TEST(JsonNestingTest, CountsTheDeepestArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t depth;
  };
  const std::vector<Case> cases = {
      {"a scalar", "42", 0},
      {"siblings do not add up", "[[1],[2],{\"a\":[3]}]", 3},
      {"brackets inside a string", R"({"a":"[[[{{{"})", 1},
      {"an escaped quote does not end the string", R"(["\"[[[", []])", 2},
      {"an escaped backslash does", R"(["\\", [[]]])", 3},
      {"unbalanced closing brackets", "]]][", 1},
      {"a hundred thousand deep", nested(100000, '[', ']'), 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(max_json_depth(c.text), c.depth);
  }
}

// A value nested too deeply for the program to copy or write out is
// refused before it is parsed; one as deep as the strict readers go is read
// as the lenient parser reads it, duplicate keys and all.
TEST(JsonNestingTest, ParsesOnlyWithinTheDepthLimit) {
  const auto limit = static_cast<std::size_t>(kDepthLimit);
  struct Case {
    std::string name;
    std::string text;
    bool parsed;
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", nested(limit, '[', ']'), true},
      {"objects at the limit", nested(limit, '{', '}'), true},
      {"one deeper", nested(limit + 1, '[', ']'), false},
      {"a hundred thousand deep", nested(100000, '{', '}'), false},
      {"not JSON", "{oops", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json value = parse_within_depth(c.text);
    EXPECT_EQ(!value.is_discarded(), c.parsed);
    // What a caller does with the value it is given: copy it, write it out.
    if (c.parsed) EXPECT_EQ(nlohmann::json(value).dump(), c.text);
  }
  EXPECT_EQ(parse_within_depth(R"({"a":1,"a":2})"), nlohmann::json({{"a", 2}}));
}

}  // namespace
}  // namespace bq::json
