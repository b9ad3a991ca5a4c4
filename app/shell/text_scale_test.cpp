/*
 * Runs a table of setting and environment pairs through desktop_text_scale, a pure function of its
 * two arguments, so neither the desktop nor the process environment affects the results.
 */
#include "app/shell/text_scale.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

TEST(DesktopTextScale, MultipliesTheDesktopsFactorsWithinBounds) {
  struct Case {
    std::optional<double> text_scaling_factor;
    const char* gdk_dpi_scale;
    double scale;
  };
  // 2.0 with "2" gives 4, kept at 3; 0.5 with "0.5" gives 0.25, kept at 0.5; 0.0 with "2" drops
  // only the setting and leaves 2.
  const Case cases[] = {
      {std::nullopt, nullptr, 1.0},
      {1.0, nullptr, 1.0},
      {1.25, nullptr, 1.25},
      {std::nullopt, "2", 2.0},
      {std::nullopt, "1.5", 1.5},
      {1.5, "2", 3.0},
      {2.0, "2", 3.0},
      {0.5, "0.5", 0.5},
      // Texts and values that are no factor are left out, not guessed at.
      {std::nullopt, "", 1.0},
      {std::nullopt, "2x", 1.0},
      {std::nullopt, "nan", 1.0},
      {std::nullopt, "-2", 1.0},
      {std::nullopt, "40", 1.0},
      {0.0, "2", 2.0},
      {9.0, nullptr, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(desktop_text_scale(c.text_scaling_factor, c.gdk_dpi_scale), c.scale)
        << c.text_scaling_factor.value_or(-1) << " "
        << (c.gdk_dpi_scale ? c.gdk_dpi_scale : "unset");
  }
}

}  // namespace
}  // namespace bq::app::shell
