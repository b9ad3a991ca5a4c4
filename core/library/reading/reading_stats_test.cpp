/*
 * Checks the summaries and the home page figures against rows written by hand. Daily rows,
 * per-book totals and session slices are inserted separately and nothing here derives one from
 * another, so each test must fill every table its expectations draw on. Tests that depend on local
 * midnights set a scoped time zone before they build a calendar from a fixed date, which keeps the
 * machine's own zone and today's date out of the results.
 */
#include "core/library/reading/reading_stats.h"

#include <gtest/gtest.h>

#include "core/library/reading/home_reading_stats.h"
#include "core/library/reading/reading_test_support.h"

namespace bq::library::reading {
namespace {

class ReadingStatsTest : public test_support::ReadingTest {
 protected:
  // Estimated characters are fixed at 0, so a row is active only through its seconds or sessions.
  // The totals in book_stats are not touched.
  void daily(std::string_view book, std::string_view date, int64_t seconds, int64_t sessions = 0) {
    exec(
        "INSERT INTO book_reading_daily_stats(book_uuid, local_date, read_seconds, "
        "estimated_chars, session_count) VALUES('" +
        std::string(book) + "', '" + std::string(date) + "', " + std::to_string(seconds) + ", 0, " +
        std::to_string(sessions) + ")");
  }
  // A function that returns a value cannot use ASSERT, so a failed calendar is reported and an
  // empty one returned in its place.
  ReadingCalendar calendar(const char* today) {
    auto c = reading_calendar_month_bounds(today);
    EXPECT_TRUE(c) << c.error().display();
    return c ? *c : ReadingCalendar{};
  }
};

TEST_F(ReadingStatsTest, EmptyLibraryCountsNothing) {
  test_support::ScopedTimeZone zone("UTC");
  auto overview = reading_stats_overview(conn_, calendar("2026-03-04"));
  ASSERT_TRUE(overview);
  EXPECT_EQ(overview->all_time, ReadingPeriodTotals{});
  EXPECT_EQ(overview->current_streak_days, 0);
  auto collection = library_collection_summary(conn_);
  ASSERT_TRUE(collection);
  EXPECT_EQ(collection->book_count, 0);
  // No book has this uuid, yet the summary succeeds with zeros and does not report an error.
  EXPECT_EQ(*book_reading_stats_summary(conn_, "none"), BookReadingTotals{});
}

TEST_F(ReadingStatsTest, BookDetailCarriesTheBookAndItsTotals) {
  add_book("a");
  daily("a", "2026-03-01", 40, 1);
  // This all-zero day is not active, which is why the two daily rows give one active day below.
  daily("a", "2026-03-02", 0, 0);
  exec(
      "INSERT INTO book_stats(book_uuid, total_read_seconds, reading_session_count, updated_at) "
      "VALUES('a', 40, 1, 1)");
  auto detail = get_book_with_reading_totals(conn_, "a");
  ASSERT_TRUE(detail) << detail.error().display();
  EXPECT_EQ(detail->book.uuid, "a");
  EXPECT_EQ(detail->reading_stats, *book_reading_stats_summary(conn_, "a"));
  EXPECT_EQ(detail->reading_stats.total_read_seconds, 40);
  EXPECT_EQ(detail->reading_stats.active_reading_days, 1);
  auto missing = get_book_with_reading_totals(conn_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "book not found");
}

// Across Beirut's spring change (2026-03-29 has no midnight) the streak,
// the periods and the finished counts still follow local dates.
TEST_F(ReadingStatsTest, PeriodsAndStreaksAcrossAClockChange) {
  test_support::ScopedTimeZone zone("Asia/Beirut");
  add_book("a");
  add_book("b");
  daily("a", "2026-03-28", 60);
  daily("a", "2026-03-29", 30);
  daily("b", "2026-03-30", 0, 0);  // all zero: not active
  const ReadingCalendar c = calendar("2026-03-29");
  // Finished at the day's first instant (01:00 local) and one second before it.
  exec("INSERT INTO book_stats(book_uuid, finished_at, updated_at) VALUES('a', " +
       std::to_string(c.today_start) + ", 1), ('b', " + std::to_string(c.today_start - 1) + ", 1)");
  // Book b was finished one second before today began, so today counts one finished book and the
  // week counts two. The streak takes 29 and 28 March, 60 and 30 seconds, and stops at the 27th.
  auto overview = reading_stats_overview(conn_, c);
  ASSERT_TRUE(overview) << overview.error().display();
  EXPECT_EQ(overview->today.read_seconds, 30);
  EXPECT_EQ(overview->today.finished_book_count, 1);
  EXPECT_EQ(overview->this_week.read_seconds, 90);  // Monday 2026-03-23 onwards
  EXPECT_EQ(overview->this_week.finished_book_count, 2);
  // Only a counts as a book of the month: b's row is dated the 30th, after the calendar's today,
  // and is all zero besides.
  EXPECT_EQ(overview->this_month.book_count, 1);
  EXPECT_EQ(overview->current_streak_days, 2);
  EXPECT_EQ(overview->active_reading_days, 2);
  EXPECT_EQ(overview->all_time.finished_book_count, 2);

  // Yesterday and the day before, but not today: no streak.
  auto next = reading_stats_overview(conn_, calendar("2026-03-30"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->current_streak_days, 0);
}

TEST_F(ReadingStatsTest, HomeGoalsAndBucketsAcrossAClockChange) {
  test_support::ScopedTimeZone zone("Asia/Beirut");
  add_book("a");
  // 2700 seconds against the daily target of 1800 would be a progress of 1.5 with -900 remaining;
  // the expectations below hold these to 1.0 and 0.
  daily("a", "2026-03-29", 2700, 1);
  const ReadingCalendar c = calendar("2026-03-29");
  // Index 2 is March, counting from January as 0. The first instant of the month already belongs
  // to it, and the same book makes the yearly count 1.
  exec("INSERT INTO book_stats(book_uuid, finished_at, updated_at) VALUES('a', " +
       std::to_string(c.months[2].start) + ", 1)");
  // 05:59:59 and 06:00:00 local time on the short day.
  const int64_t late = c.today_start + 5 * 3600 - 1;
  // The day begins at 01:00, so five hours after its start is 06:00. The two slices lie one second
  // apart on either side of that boundary and must land in different buckets.
  exec(
      "INSERT INTO book_reading_session_slices(uuid, session_uuid, book_uuid, device_uuid, "
      "local_date, started_at, read_seconds, counts_as_session, updated_at) VALUES "
      "('s1:2026-03-29', 's1', 'a', 'dev', '2026-03-29', " +
      std::to_string(late) + ", 100, 1, 1), ('s2:2026-03-29', 's2', 'a', 'dev', '2026-03-29', " +
      std::to_string(late + 1) + ", 200, 1, 1)");
  auto home = build_home_reading_stats(conn_, c);
  ASSERT_TRUE(home) << home.error().display();
  EXPECT_EQ(home->streak.current_streak_days, 1);
  EXPECT_EQ(home->goal.daily.target, 1800);
  EXPECT_TRUE(home->goal.daily.completed);
  EXPECT_EQ(home->goal.daily.remaining, 0);
  EXPECT_DOUBLE_EQ(home->goal.daily.progress, 1.0);
  EXPECT_EQ(home->goal.yearly.current, 1);
  EXPECT_EQ(home->volume.months[2].finished_book_count, 1);
  EXPECT_EQ(home->volume.recent_months.size(), 3u);
  EXPECT_EQ(home->habit.time_buckets[0].read_seconds, 100);
  EXPECT_EQ(home->habit.time_buckets[1].read_seconds, 200);
  // The second bucket wins with 200 seconds against 100.
  EXPECT_EQ(home->habit.preferred_time_bucket, "morning");
  // 29 March 2026 is a Sunday, which is 7 when Monday is 1.
  EXPECT_EQ(home->habit.preferred_weekday, 7u);
  ASSERT_EQ(home->habit.devices.size(), 1u);
  // The slices name the device 'dev', for which this test adds no device row, so the fallback name
  // and kind are expected.
  EXPECT_EQ(home->habit.devices[0].device_name, "Unknown device");
  EXPECT_EQ(home->habit.devices[0].device_kind, "other");
}

}  // namespace
}  // namespace bq::library::reading
