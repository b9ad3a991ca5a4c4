/*
 * Runs build_home_reading_stats on a test database holding one book, first without reading and
 * then with a few hand-written rows. The fixture adds the book, inserts session slices and builds
 * the calendar from a fixed date, so the expected day counts and period bounds do not depend on
 * the current day.
 */
#include "core/library/reading/home_reading_stats.h"

#include <gtest/gtest.h>

#include "core/library/reading/reading_test_support.h"

namespace bq::library::reading {
namespace {

class HomeReadingStatsTest : public test_support::ReadingTest {
 protected:
  void SetUp() override {
    ReadingTest::SetUp();
    add_book("a");
  }
  // A failed build is reported as a test failure and then returns empty statistics, so the
  // remaining checks still run without reading a missing value.
  HomeReadingStats build(const char* today) {
    auto calendar = reading_calendar_month_bounds(today);
    EXPECT_TRUE(calendar);
    auto stats = build_home_reading_stats(conn_, *calendar);
    EXPECT_TRUE(stats) << stats.error().display();
    return stats ? *stats : HomeReadingStats{};
  }
  // The uuid joins session and date, so one session may have a slice on several dates but not two
  // on the same one if uuids must be unique. started_at is the same for all rows; the date
  // argument alone decides whether a slice falls in the period.
  void slice(const char* session, const char* device, const char* date, int64_t seconds) {
    exec(std::string("INSERT INTO book_reading_session_slices(uuid, session_uuid, book_uuid, "
                     "device_uuid, local_date, started_at, read_seconds, updated_at) VALUES('") +
         session + ":" + date + "', '" + session + "', 'a', '" + device + "', '" + date +
         "', 1772366400, " + std::to_string(seconds) + ", 1)");
  }
};

TEST_F(HomeReadingStatsTest, EmptyLibrary) {
  test_support::ScopedTimeZone zone("UTC");
  const HomeReadingStats stats = build("2026-03-04");
  EXPECT_EQ(stats.streak.current_streak_days, 0);
  EXPECT_EQ(stats.streak.current_month, "2026-03-01");
  EXPECT_EQ(stats.streak.days.size(), 371u);
  EXPECT_FALSE(stats.streak.days.back().last_read_at);
  EXPECT_EQ(stats.volume.months.size(), 12u);
  EXPECT_EQ(stats.volume.recent_months.size(), 3u);  // January to March
  EXPECT_EQ(stats.habit.days.size(), 90u);
  EXPECT_EQ(stats.habit.period_start_date, "2025-12-05");
  EXPECT_FALSE(stats.habit.preferred_weekday);
  EXPECT_FALSE(stats.habit.preferred_time_bucket);
  EXPECT_TRUE(stats.habit.devices.empty());
  // No goal row is inserted here, so these targets come from defaults: 1800 seconds are 30
  // minutes.
  EXPECT_EQ(stats.goal.daily.target, 1800);
  EXPECT_EQ(stats.goal.daily.remaining, 1800);
  EXPECT_TRUE(stats.goal.daily.enabled);
  EXPECT_EQ(stats.goal.yearly.target, 12);
}

TEST_F(HomeReadingStatsTest, AveragesDevicesAndDisabledGoals) {
  test_support::ScopedTimeZone zone("UTC");
  exec(
      "INSERT OR REPLACE INTO settings(key, value) VALUES('reading.goal.v1', "
      "'{\"daily_read_minutes\":0,\"yearly_finished_book_count\":0}')");
  // This row alone feeds the averages: 72000 / 90 is 800, and one active day gives 72000. Its date
  // is a Monday, hence weekday 1.
  exec(
      "INSERT INTO book_reading_daily_stats(book_uuid, local_date, read_seconds) VALUES('a', "
      "'2026-03-02', 72000)");
  exec(
      "INSERT INTO cloud_devices(device_uuid, device_name, created_at, updated_at, "
      "last_seen_at) VALUES('d-known', ' Kobo ', 1, 1, 1)");
  // Both slices hold 50 seconds, so the name decides the order, and "Kobo" sorts before "Unknown
  // device". The first uuid has no device row and takes the fallback name.
  slice("s1", "d-unknown", "2026-03-02", 50);
  slice("s2", "d-known", "2026-03-02", 50);
  const HomeReadingStats stats = build("2026-03-04");
  EXPECT_EQ(stats.habit.average_daily_read_seconds, 800);
  EXPECT_EQ(stats.habit.average_active_day_read_seconds, 72000);
  EXPECT_EQ(stats.habit.preferred_weekday, 1u);
  ASSERT_EQ(stats.habit.devices.size(), 2u);
  EXPECT_EQ(stats.habit.devices[0].device_name, "Kobo");
  EXPECT_EQ(stats.habit.devices[0].device_kind, "laptop");  // inferred: no platform given
  EXPECT_EQ(stats.habit.devices[1].device_name, "Unknown device");
  EXPECT_EQ(stats.habit.preferred_device_name, "Kobo");
  // A setting of 0 switches the goal off although there was reading in the period.
  EXPECT_FALSE(stats.goal.daily.enabled);
  EXPECT_EQ(stats.goal.daily.target, 0);
  EXPECT_FALSE(stats.goal.yearly.enabled);
}

}  // namespace
}  // namespace bq::library::reading
