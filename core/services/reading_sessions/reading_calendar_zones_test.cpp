// A year of reading sessions recorded through the session runtime in time
// zones whose clocks change at local midnight, then the home statistics and
// the calendar built for days around every change: each must succeed, and
// each second read must be counted on exactly one local date.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/library/reading/home_reading_stats.h"
#include "core/library/reading/local_calendar.h"
#include "core/library/reading/reading_test_support.h"
#include "core/services/reading_sessions/reading_session_runtime.h"

namespace bq::reading_sessions {
namespace {

using library::reading::build_home_reading_stats;
using library::reading::format_local_date;
using library::reading::format_local_date_of;
using library::reading::local_midnight_timestamp;
using library::reading::local_seconds_of_day;
using library::reading::parse_local_date;
using library::reading::reading_calendar_month_bounds;
using library::reading::test_support::ReadingTest;
using library::reading::test_support::ScopedTimeZone;

using library::reading::Date;

Date add_days_to_date(const Date& date, int count) {
  return Date{std::chrono::sys_days(date) + std::chrono::days(count)};
}

constexpr int64_t kSessionSeconds = 1800;
constexpr int64_t kCheckpointSeconds = 600;

struct ZoneYear {
  const char* zone;
  int year;
};

// Each of these moved its clocks at local midnight during that year.
constexpr ZoneYear kZones[] = {
    {"America/Santiago", 2024},  {"America/Havana", 2024}, {"Asia/Beirut", 2024},
    {"America/Asuncion", 2023},  {"Africa/Cairo", 2024},   {"Asia/Tehran", 2021},
    {"America/Sao_Paulo", 2018},
};

class ReadingCalendarZonesTest : public ReadingTest {
 protected:
  void SetUp() override {
    ReadingTest::SetUp();
    for (int d = 0; d < 366; ++d) add_book("book-" + std::to_string(d));
  }

  // One session of kSessionSeconds from `start`, checkpointed every
  // kCheckpointSeconds; each credit goes to the local date of its instant,
  // which is remembered in `expected_`.
  void read_session(std::string_view book, int64_t start) {
    const std::string first_day = *format_local_date_of(start);
    auto ids = open_reading_session(runtime_, conn_, book, start, first_day);
    ASSERT_TRUE(ids) << ids.error().display();
    for (int64_t at = start + kCheckpointSeconds; at <= start + kSessionSeconds;
         at += kCheckpointSeconds) {
      *clock_ += std::chrono::seconds(kCheckpointSeconds);
      const std::string day = *format_local_date_of(at);
      const auto credited =
          at == start + kSessionSeconds
              ? stop_active_session(runtime_, conn_, ids->session_uuid, at, day)
              : checkpoint_active_session(runtime_, conn_, ids->session_uuid, at, day);
      ASSERT_TRUE(credited && *credited) << day;
      expected_[day] += kCheckpointSeconds;
      // The instant lies inside the local day it was credited to.
      const auto date = *parse_local_date(day);
      ASSERT_LE(*local_midnight_timestamp(date), at);
      ASSERT_LT(at, *local_midnight_timestamp(add_days_to_date(date, 1)));
    }
  }

  std::shared_ptr<MonotonicTime> clock_ = std::make_shared<MonotonicTime>();
  ReadingSessionRuntime runtime_{[clock = clock_] { return *clock; }};
  std::map<std::string, int64_t> expected_;
};

TEST_F(ReadingCalendarZonesTest, EverySecondCountsOnceAroundMidnightClockChanges) {
  for (const auto& [zone, year] : kZones) {
    SCOPED_TRACE(zone);
    ScopedTimeZone tz(zone);
    exec(
        "DELETE FROM book_reading_session_slices; DELETE FROM book_reading_daily_stats; "
        "DELETE FROM book_stats");
    expected_.clear();

    // A session across each local midnight and one at midday, every day,
    // and a book finished at every month's first instant.
    const auto jan1 = *parse_local_date(std::to_string(year) + "-01-01");
    std::vector<std::string> changed_days;
    bool midnight_skipped = false;
    for (int d = 0; d < 366; ++d) {
      const auto date = add_days_to_date(jan1, d);
      if (static_cast<int>(date.year()) != year) break;
      const int64_t start = *local_midnight_timestamp(date);
      const int64_t next = *local_midnight_timestamp(add_days_to_date(date, 1));
      if (next - start != 86400) changed_days.push_back(format_local_date(date));
      if (*local_seconds_of_day(start) != 0) midnight_skipped = true;
      // A book per day keeps each book's slices few, as in real reading.
      const std::string book = "book-" + std::to_string(d);
      read_session(book, start - 900);
      read_session(book, start + 12 * 3600);
      if (HasFatalFailure()) return;
    }
    ASSERT_GE(changed_days.size(), 1u);
    EXPECT_TRUE(midnight_skipped);

    int64_t total = 0;
    for (const auto& [day, seconds] : expected_) total += seconds;
    EXPECT_EQ(integer("SELECT SUM(read_seconds) FROM book_reading_daily_stats"), total);

    // The days to build the statistics for: each change, its neighbours,
    // and the ends of the year.
    std::vector<std::string> todays = {std::to_string(year) + "-01-01",
                                       std::to_string(year) + "-12-31"};
    for (const auto& day : changed_days) {
      const auto date = *parse_local_date(day);
      for (int delta : {-1, 0, 1})
        todays.push_back(format_local_date(add_days_to_date(date, delta)));
    }
    for (const auto& today : todays) {
      SCOPED_TRACE(today);
      auto calendar = reading_calendar_month_bounds(today);
      ASSERT_TRUE(calendar) << calendar.error().display();
      for (size_t m = 0; m + 1 < calendar->months.size(); ++m) {
        EXPECT_EQ(calendar->months[m].end, calendar->months[m + 1].start);
      }
      auto stats = build_home_reading_stats(conn_, *calendar);
      ASSERT_TRUE(stats) << stats.error().display();
      int64_t window_expected = 0;
      for (const auto& [day, seconds] : expected_) {
        if (day >= calendar->window.front().local_date && day <= today) window_expected += seconds;
      }
      int64_t window_counted = 0;
      for (const auto& day : stats->streak.days) {
        const auto found = expected_.find(day.local_date);
        EXPECT_EQ(day.read_seconds, found == expected_.end() ? 0 : found->second) << day.local_date;
        window_counted += day.read_seconds;
      }
      EXPECT_EQ(window_counted, window_expected);
      int64_t habit = 0;
      for (const auto& day : stats->habit.days) habit += day.read_seconds;
      EXPECT_EQ(stats->habit.total_read_seconds, habit);
      int64_t buckets = 0;
      for (const auto& bucket : stats->habit.time_buckets) buckets += bucket.read_seconds;
      EXPECT_EQ(buckets, habit);
      EXPECT_EQ(stats->goal.daily.current,
                expected_.count(today) ? expected_.at(today) : int64_t{0});
    }
  }
}

TEST_F(ReadingCalendarZonesTest, BooksFinishedAtMonthBoundariesCountInOneMonth) {
  for (const auto& [zone, year] : kZones) {
    SCOPED_TRACE(zone);
    ScopedTimeZone tz(zone);
    exec("DELETE FROM book_stats");
    const auto jan1 = *parse_local_date(std::to_string(year) + "-01-01");
    auto calendar = reading_calendar_month_bounds(std::to_string(year) + "-12-31");
    ASSERT_TRUE(calendar) << calendar.error().display();
    // A finish at each month's first instant and one second before it.
    int finished = 0;
    for (const auto& month : calendar->months) {
      for (int64_t at : {month.start - 1, month.start}) {
        exec("INSERT INTO book_stats(book_uuid, finished_at, updated_at) VALUES('f" +
             std::to_string(finished++) + "', " + std::to_string(at) + ", 1)");
      }
    }
    auto stats = build_home_reading_stats(conn_, *calendar);
    ASSERT_TRUE(stats) << stats.error().display();
    int64_t counted = 0;
    for (const auto& month : stats->volume.months) {
      // The first instant of a month and the last second of the one before.
      EXPECT_EQ(month.finished_book_count, month.month_index == 12 ? 1 : 2) << month.month;
      counted += month.finished_book_count;
    }
    EXPECT_EQ(counted, finished - 1);  // the second before 1 January is last year's
    EXPECT_EQ(*format_local_date_of(calendar->months[0].start), format_local_date(jan1));
  }
}

}  // namespace
}  // namespace bq::reading_sessions
