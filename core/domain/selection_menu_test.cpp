/*
 * Table-driven checks of the menu rules, first on the resolving functions and then on the plans
 * made from stored text. Each row gives the inputs and the exact list expected, so both the choice
 * of actions and their order are covered.
 */
#include "core/domain/selection_menu.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace bq::domain {
namespace {

using List = std::vector<std::string>;

TEST(SelectionMenu, Resolution) {
  // Rows are filled by position and three flags stand side by side, so their order here must match
  // the tables.
  struct Case {
    List configured;
    std::string lookup;
    bool ai, system, concept_allowed;
    List expected;
  };
  // In the third row "auto" becomes "concept", and "note" brings the list to three, so "web" is
  // not added. In the fourth the target is "ask", which is already configured; "auto" vanishes and
  // both fillers follow. In the fifth, filtering leaves nothing, so the menu has two actions.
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
  // The filter alone does not fill up: two actions stay two, and one stays one.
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
  // The look-up "ai" is neither "system" nor "web", so it takes the AI branches and makes the
  // short and long plans differ. In {"copy", "ask", "concept"} without AI only "copy" survives,
  // and the look-up plays no part as there is no "auto". The last row keeps four actions, so
  // nothing is filled in.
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
  // Pins the JSON key names, which differ from the member names, and their order.
  EXPECT_EQ(json::write(text_menu_plans(kDefault, "web", false, false)),
            R"({"short":["copy","note","web"],"highlightAsMenuItem":false,)"
            R"("long":["copy","note","web"]})");
}

}  // namespace
}  // namespace bq::domain
