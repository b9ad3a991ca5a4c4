#include "core/domain/selection_menu.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/domain/thought_orderings.h"

namespace bq::domain {
namespace {

using List = std::vector<std::string>;

TEST(SelectionMenu, Resolution) {
  struct Case {
    List configured;
    std::string lookup;
    bool ai, system, concept_allowed;
    List expected;
  };
  const std::vector<Case> cases = {
      {{"copy", "note", "auto"}, "system", true, true, true, {"copy", "note", "system"}},
      {{"copy", "note", "auto"}, "system", true, false, true, {"copy", "note", "web"}},
      {{"auto", "ask"}, "other", true, true, true, {"concept", "ask", "note"}},
      {{"auto", "ask"}, "other", true, true, false, {"ask", "note", "web"}},
      {{"concept"}, "other", false, true, true, {"note", "web"}},
      {{"copy", "web", "auto"}, "web", true, true, true, {"copy", "web", "note"}},
      {{}, "other", false, false, true, {"copy", "note", "web"}},
      {{"system", "ask"}, "web", false, false, true, {"note", "web"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selection_menu_actions(c.configured, c.lookup, c.ai, c.system, c.concept_allowed),
              c.expected)
        << c.lookup << " ai=" << c.ai << " system=" << c.system;
  }
  EXPECT_EQ(filter_text_menu_actions({"copy", "web", "auto"}, std::string("web"), true, true),
            (List{"copy", "web"}));
  EXPECT_EQ(filter_text_menu_actions({"ask", "copy"}, std::nullopt, false, true), (List{"copy"}));
}

TEST(CommitFilter, StampsAndContent) {
  const CommitRecord remote{{"note", "n1", ""}, 5, 7, "body"};
  CommitRecord local{{"note", "n1", ""}, 7, std::nullopt, "body"};
  EXPECT_FALSE(record_needs_commit({}, {remote}, local));
  local.content = "edited";
  EXPECT_TRUE(record_needs_commit({}, {remote}, local));
  local.content = "body";
  local.counter = 8;
  EXPECT_TRUE(record_needs_commit({}, {remote}, local));
  local.counter = 7;
  EXPECT_TRUE(record_needs_commit({{"n1", ""}}, {remote}, local));
  EXPECT_TRUE(record_needs_commit({}, {}, local));
}

TEST(ThoughtOrderings, ItemsEntriesAndGroups) {
  auto sorted = [](std::vector<ThoughtItemKey> items, ThoughtItemMode mode, ThoughtTime time) {
    std::sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
      return thought_item_order(a, b, mode, time) < 0;
    });
    std::string ids;
    for (const auto& i : items) ids += i.id;
    return ids;
  };
  const std::vector<ThoughtItemKey> items = {
      {10, 50, ThoughtPosition{1, {2, 3}}, "a"}, {20, 40, std::nullopt, "b"},
      {10, 60, ThoughtPosition{1, {2}}, "c"},    {20, 40, std::nullopt, "d"},
      {5, 40, ThoughtPosition{0, {9}}, "e"},
  };
  EXPECT_EQ(sorted(items, ThoughtItemMode::kNewestFirst, ThoughtTime::kFirst), "bdace");
  EXPECT_EQ(sorted(items, ThoughtItemMode::kOldestFirst, ThoughtTime::kSecond), "bdeac");
  EXPECT_EQ(sorted(items, ThoughtItemMode::kByPosition, ThoughtTime::kSecond), "ecabd");

  EXPECT_LT(named_entry_order({"2", "alpha"}, {"1", "Beta"}), 0);
  EXPECT_LT(named_entry_order({"1", "Émile"}, {"2", "émile"}), 0);

  EXPECT_LT(thought_group_order({true, 1, "z"}, {false, 99, "a"}), 0);
  EXPECT_LT(thought_group_order({false, 99, "z"}, {false, 1, "a"}), 0);
  EXPECT_LT(thought_group_order({false, 5, "a"}, {false, 5, "b"}), 0);
}

}  // namespace
}  // namespace bq::domain
