/*
 * Checks strict date parsing, the conversion between instants and dates, and the calendar frame.
 * The UTC cases have fixed day lengths and pin the date arithmetic, while the Beirut cases cover
 * days that are shorter or longer than 24 hours.
 */
#include "core/library/reading/local_calendar.h"

#include <gtest/gtest.h>

#include "core/library/reading/reading_test_support.h"

namespace bq::library::reading {
namespace {

using test_support::ScopedTimeZone;

TEST(LocalCalendar, DatesParseStrictly) {
  // These break the length, the calendar, the year width, the separators, the empty case and the
  // end of the text in turn.
  for (const char* bad : {"2026-2-01", "2026-02-30", "26-02-01", "2026/02/01", "", "2026-02-01x"}) {
    auto parsed = parse_local_date(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().display(), "invalid local date");
  }
  EXPECT_EQ(format_local_date(*parse_local_date("2024-02-29")), "2024-02-29");
}

TEST(LocalCalendar, InstantsNearMidnightInUtc) {
  ScopedTimeZone zone("UTC");
  EXPECT_EQ(*format_local_date_of(1'772'323'199), "2026-02-28");  // 23:59:59
  EXPECT_EQ(*format_local_date_of(1'772'323'200), "2026-03-01");  // midnight
  EXPECT_EQ(*local_midnight_timestamp(*parse_local_date("2026-03-01")), 1'772'323'200);
}

TEST(LocalCalendar, FrameOfTheWeekMonthAndYear) {
  ScopedTimeZone zone("UTC");
  struct Case {
    const char* today;
    const char* week_start;
    const char* first_recent_month;
  };
  // The cases cover both ends of a week, a week that began in the previous year, and recent months
  // that cross a year boundary.
  const Case cases[] = {
      {"2026-03-02", "2026-03-02", "2025-10"},  // a Monday
      {"2026-03-08", "2026-03-02", "2025-10"},  // a Sunday
      {"2026-01-01", "2025-12-29", "2025-08"},
      {"2026-12-31", "2026-12-28", "2026-07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.today);
    auto calendar = reading_calendar_month_bounds(c.today);
    ASSERT_TRUE(calendar) << calendar.error().display();
    EXPECT_EQ(calendar->week_start, c.week_start);
    EXPECT_EQ(calendar->recent_month_keys.front(), c.first_recent_month);
    EXPECT_EQ(calendar->recent_month_keys.size(), 6u);
    EXPECT_EQ(calendar->window.size(), 371u);
    EXPECT_EQ(calendar->window.back().local_date, c.today);
    EXPECT_EQ(calendar->streak_dates.size(), 3660u);
    EXPECT_EQ(calendar->streak_dates.front(), c.today);
    // This holds because the zone is UTC; the Beirut test below has days of other lengths.
    EXPECT_EQ(calendar->tomorrow_start - calendar->today_start, 86400);
  }
  auto leap = reading_calendar_month_bounds("2024-03-31");
  ASSERT_TRUE(leap);
  // Index 1 is February, which has 29 days in 2024.
  EXPECT_EQ(leap->months[1].end - leap->months[1].start, 29 * 86400);
  // Going back 366 days from 2024-03-31 crosses the leap day and reaches 2023-03-31; the other 4
  // of the 370 days lead to 2023-03-27.
  EXPECT_EQ(leap->window.front().local_date, "2023-03-27");
}

// Beirut moves its clocks at local midnight: forward on the last Sunday of
// March (00:00 does not exist), back on the last Sunday of October.
TEST(LocalCalendar, DaysStartAcrossMidnightClockChanges) {
  ScopedTimeZone zone("Asia/Beirut");
  // 2026-03-29 00:00 +02:00 is skipped; the day starts at 01:00 +03:00.
  const int64_t spring = *local_midnight_timestamp(*parse_local_date("2026-03-29"));
  // This is 2026-03-28 22:00 UTC, the moment when the clock jumps from 00:00 to 01:00.
  EXPECT_EQ(spring, 1'774'735'200);
  EXPECT_EQ(*format_local_date_of(spring), "2026-03-29");
  EXPECT_EQ(*format_local_date_of(spring - 1), "2026-03-28");
  EXPECT_EQ(*local_seconds_of_day(spring), 3600);

  for (const char* today : {"2026-03-28", "2026-03-29", "2026-03-30", "2026-10-25"}) {
    SCOPED_TRACE(today);
    auto calendar = reading_calendar_month_bounds(today);
    ASSERT_TRUE(calendar) << calendar.error().display();
    EXPECT_EQ(*format_local_date_of(calendar->today_start), today);
    // One second before tomorrow's start must still be today, which shows that the bound is
    // neither early nor late.
    EXPECT_EQ(*format_local_date_of(calendar->tomorrow_start - 1), today);
  }
  auto march = reading_calendar_month_bounds("2026-03-29");
  ASSERT_TRUE(march);
  EXPECT_EQ(march->today_start, spring);
  EXPECT_EQ(march->tomorrow_start - march->today_start, 23 * 3600);
  auto october = reading_calendar_month_bounds("2026-10-24");
  ASSERT_TRUE(october);
  // The clock goes back at the end of the 24th, so the hour from 23:00 runs twice and belongs to
  // that day.
  EXPECT_EQ(october->tomorrow_start - october->today_start, 25 * 3600);
}

}  // namespace
}  // namespace bq::library::reading
