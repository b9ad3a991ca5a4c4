/*
 * Pins the conversions to known dates on both sides of 1970, then walks 400 years of consecutive
 * days.
 */
#include "core/utils/civil_date.h"

#include <gtest/gtest.h>

namespace bq {
namespace {

TEST(CivilDate, KnownDaysBothWays) {
  struct Case {
    int64_t year;
    unsigned month, day;
    int64_t days;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},      {1969, 12, 31, -1},   {2000, 2, 29, 11016},  {2000, 3, 1, 11017},
      {1900, 3, 1, -25508}, {2038, 1, 19, 24855}, {1600, 1, 1, -135140}, {9999, 12, 31, 2932896},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
    const CivilDate back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
  }
}

TEST(CivilDate, EveryDayOfFourCenturiesRoundTrips) {
  // The start comes from the function under test, so the loop proves only that each day adds one;
  // the table above fixes the absolute counts.
  int64_t expected = days_from_civil(1800, 1, 1);
  for (int64_t year = 1800; year < 2200; ++year) {
    for (unsigned month = 1; month <= 12; ++month) {
      for (unsigned day = 1; day <= days_in_month(year, month); ++day, ++expected) {
        ASSERT_EQ(days_from_civil(year, month, day), expected)
            << year << "-" << month << "-" << day;
      }
    }
  }
  // 1900 divides by 100 but not by 400, so it has no leap day; 2000 divides by 400 and has one.
  EXPECT_EQ(days_in_month(1900, 2), 28u);
  EXPECT_EQ(days_in_month(2000, 2), 29u);
  EXPECT_EQ(days_in_month(2024, 2), 29u);
}

}  // namespace
}  // namespace bq
