/*
 * Checks the typography scan through its public function: which entries a stylesheet yields, how
 * results add up over several calls, and which malformed input is still accepted. Whole sets are
 * compared, so an unexpected entry fails a case just as a missing one does.
 */
#include "core/services/theme_packages/typography_scan.h"

#include <gtest/gtest.h>

namespace bq::theme_packages {
namespace {

using Owned = std::set<std::string>;

TEST(TypographyScan, PropertiesInsideRulesTakeOverTheirEntries) {
  struct Case {
    const char* css;
    Owned expected;
  };
  const Case cases[] = {
      {"p { margin: 0 }", {"typography.paragraph_spacing"}},
      {"p { margin-left: 0 }", {}},
      {"p { FONT: 12px serif }",
       {"typography.font", "typography.font_weight_offset", "typography.line_spacing"}},
      {"font: 12px serif;", {}},
      {"@font-face { font-family: X }", {}},
      {"@media print { p { font-family: X } }", {"typography.font"}},
      {"@keyframes k { from { letter-spacing: 1px } }", {"typography.letter_spacing"}},
      {"p { -webkit-text-align: left; text-indent: 2em }", {"typography.first_line_indent"}},
      {"p { color: rgb(1, 2, 3) } div { text-align: justify }", {"typography.justify"}},
  };
  for (const Case& c : cases) {
    // Needs to be new for each case, since the scan only adds to the set and would carry entries
    // over.
    Owned owned;
    ASSERT_TRUE(collect_css_owned_typography(c.css, owned)) << c.css;
    EXPECT_EQ(owned, c.expected) << c.css;
  }
}

TEST(TypographyScan, OneSetCollectsSeveralStylesheets) {
  Owned owned;
  ASSERT_TRUE(collect_css_owned_typography("p { line-height: 2 }", owned));
  ASSERT_TRUE(collect_css_owned_typography("h1 { line-height: 1 }", owned));
  // Both stylesheets yield the same entry, which the set holds once.
  EXPECT_EQ(owned, Owned{"typography.line_spacing"});
}

TEST(TypographyScan, RefusesOnlyTooDeepNesting) {
  // Builds balanced braces; nested(2) gives "{{}}".
  const auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '{') +
           std::string(static_cast<size_t>(depth), '}');
  };
  Owned owned;
  EXPECT_TRUE(collect_css_owned_typography(nested(75), owned));
  // One level past the deepest accepted nesting, so the pair of calls pins the exact limit.
  auto deep = collect_css_owned_typography(nested(76), owned);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "invalid theme CSS");
  // Stray closers and unclosed blocks or strings are no errors. The 200000 parentheses go through
  // the iterative skip and so neither reach the brace limit nor deepen the call stack.
  EXPECT_TRUE(collect_css_owned_typography("p { color: red; } } } ( [ \"unclosed", owned));
  EXPECT_TRUE(collect_css_owned_typography(std::string(200000, '('), owned));
}

}  // namespace
}  // namespace bq::theme_packages
