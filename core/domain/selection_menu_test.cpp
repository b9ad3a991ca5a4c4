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

TEST(SelectionMenu, PlansFromTheStoredConfiguration) {
  struct Case {
    std::string configuration;
    std::string lookup;
    bool ai, system;
    List short_plan;
    bool highlight;
    List long_plan;
  };
  const std::string kDefault = R"(["copy","note","auto"])";
  const std::vector<Case> cases = {
      {kDefault, "ai", true, true, {"copy", "note", "concept"}, false, {"copy", "note", "ask"}},
      {kDefault, "ai", false, true, {"copy", "note", "system"}, false, {"copy", "note", "system"}},
      {kDefault, "ai", false, false, {"copy", "note", "web"}, false, {"copy", "note", "web"}},
      {"", "ai", true, true, {"copy", "note", "concept"}, false, {"copy", "note", "ask"}},
      {"{not json", "web", true, true, {"copy", "note", "web"}, false, {"copy", "note", "web"}},
      // Valid JSON that fails validation falls back too, dropping its flag.
      {R"({"actions":["copy","note","note"],"highlightAsMenuItem":true})",
       "system",
       true,
       true,
       {"copy", "note", "system"},
       false,
       {"copy", "note", "system"}},
      {R"(["copy","system","auto"])",
       "system",
       true,
       true,
       {"copy", "system", "note"},
       false,
       {"copy", "system", "note"}},
      {R"(["copy","ask","concept"])",
       "web",
       false,
       true,
       {"copy", "note", "web"},
       false,
       {"copy", "note", "web"}},
      {R"({"actions":["copy","highlight","auto","web"],"highlightAsMenuItem":true})",
       "ai",
       true,
       false,
       {"copy", "highlight", "concept", "web"},
       true,
       {"copy", "highlight", "ask", "web"}},
  };
  for (const auto& c : cases) {
    const auto plans = text_menu_plans(c.configuration, c.lookup, c.ai, c.system);
    EXPECT_EQ(plans.short_plan, c.short_plan) << c.configuration << " " << c.lookup;
    EXPECT_EQ(plans.highlight_as_menu_item, c.highlight) << c.configuration;
    EXPECT_EQ(plans.long_plan, c.long_plan) << c.configuration << " " << c.lookup;
  }
  EXPECT_EQ(json::write(text_menu_plans(kDefault, "web", false, false)),
            R"({"short":["copy","note","web"],"highlightAsMenuItem":false,)"
            R"("long":["copy","note","web"]})");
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
