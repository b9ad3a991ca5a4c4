// The reading cards of the home page: a streak with a year-long calendar,
// the monthly volume, the reading habit of the last 90 days (weekday, time
// of day, device) and the progress towards the reading goals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/library/reading/local_calendar.h"

namespace bq::library::reading {

// The number of days in the habit period, today included. It is also the divisor of the daily
// average and the default of period_day_count, so changing it moves all three together.
inline constexpr int64_t kHabitPeriodDays = 90;

// One day of the calendar window. A day without stored reading is still listed, with zeros and no
// last_read_at.
struct HomeStreakDay {
  std::string local_date;
  uint32_t day = 0;
  int64_t read_seconds = 0;
  int64_t estimated_chars = 0;
  int64_t session_count = 0;
  // Distinct books with some seconds, characters or sessions on the day; a row of zeros does not
  // count its book.
  int64_t book_count = 0;
  std::optional<int64_t> last_read_at;
};
// The fields are listed by hand, so a new member of the struct needs its own entry here to become
// part of the record.
BQ_JSON_RECORD(HomeStreakDay, "HomeStreakDay", field("local_date", &HomeStreakDay::local_date),
               field("day", &HomeStreakDay::day),
               field("read_seconds", &HomeStreakDay::read_seconds),
               field("estimated_chars", &HomeStreakDay::estimated_chars),
               field("session_count", &HomeStreakDay::session_count),
               field("book_count", &HomeStreakDay::book_count),
               field("last_read_at", &HomeStreakDay::last_read_at, null_when_absent))

struct HomeStreak {
  // Consecutive days with reading, counted back from today, so it is 0 as long as today has none.
  int64_t current_streak_days = 0;
  // A full date such as "2026-03-01", unlike the shorter month keys of HomeVolumeMonth.
  std::string current_month;
  // Covers the whole calendar window in its order, not just the days of the current streak.
  std::vector<HomeStreakDay> days;
};
BQ_JSON_RECORD(HomeStreak, "HomeStreak",
               field("current_streak_days", &HomeStreak::current_streak_days),
               field("current_month", &HomeStreak::current_month), field("days", &HomeStreak::days))

struct HomeVolumeMonth {
  // The key in the form "2026-03". It has to equal the first seven characters of a local date,
  // because the characters read are grouped by that prefix.
  std::string month;
  uint32_t month_index = 0;
  // Counts books by the time of their finished mark, wherever in the year they were read.
  int64_t finished_book_count = 0;
  int64_t estimated_chars = 0;
};
BQ_JSON_RECORD(HomeVolumeMonth, "HomeVolumeMonth", field("month", &HomeVolumeMonth::month),
               field("month_index", &HomeVolumeMonth::month_index),
               field("finished_book_count", &HomeVolumeMonth::finished_book_count),
               field("estimated_chars", &HomeVolumeMonth::estimated_chars))

struct HomeVolume {
  int32_t year = 0;
  // Months without reading are included with zeros. The yearly goal adds up the finished counts of
  // this list.
  std::vector<HomeVolumeMonth> months;
  // Copies of entries in months, picked by key, so both lists show the same figures for a month.
  std::vector<HomeVolumeMonth> recent_months;
};
BQ_JSON_RECORD(HomeVolume, "HomeVolume", field("year", &HomeVolume::year),
               field("months", &HomeVolume::months),
               field("recent_months", &HomeVolume::recent_months))

struct HabitDay {
  std::string local_date;
  int64_t read_seconds = 0;
};
BQ_JSON_RECORD(HabitDay, "HabitDay", field("local_date", &HabitDay::local_date),
               field("read_seconds", &HabitDay::read_seconds))

struct HabitWeekday {
  // ISO numbering, 1 for Monday to 7 for Sunday. The default 0 is no weekday.
  uint32_t weekday = 0;
  int64_t read_seconds = 0;
};
BQ_JSON_RECORD(HabitWeekday, "HabitWeekday", field("weekday", &HabitWeekday::weekday),
               field("read_seconds", &HabitWeekday::read_seconds))

struct HabitTimeBucket {
  // One of the names returned by time_bucket_of. All four buckets are listed, even with zeros.
  std::string bucket;
  int64_t read_seconds = 0;
  // The sum of counts_as_session over the slices, so a slice holding 0 there adds its time without
  // adding a session.
  int64_t session_count = 0;
};
BQ_JSON_RECORD(HabitTimeBucket, "HabitTimeBucket", field("bucket", &HabitTimeBucket::bucket),
               field("read_seconds", &HabitTimeBucket::read_seconds),
               field("session_count", &HabitTimeBucket::session_count))

struct HabitDevice {
  // Present when the device appears in the map of name ordinals, absent otherwise.
  std::optional<uint32_t> device_name_ordinal;
  std::string device_name;
  // Already normalised, so it is one of the five known kinds or "other".
  std::string device_kind;
  // Summed from session slices. Adding up the devices need not give total_read_seconds, which
  // comes from the daily statistics.
  int64_t read_seconds = 0;
};
BQ_JSON_RECORD(HabitDevice, "HabitDevice",
               field("device_name_ordinal", &HabitDevice::device_name_ordinal, null_when_absent),
               field("device_name", &HabitDevice::device_name),
               field("device_kind", &HabitDevice::device_kind),
               field("read_seconds", &HabitDevice::read_seconds))

struct HomeHabit {
  std::string period_start_date;
  std::string period_end_date;
  int64_t period_day_count = kHabitPeriodDays;
  // The sum of days, held at the largest 64-bit value instead of overflowing.
  int64_t total_read_seconds = 0;
  int64_t average_daily_read_seconds = 0;
  // Divides by active_day_count instead of the period length, and is 0 when no day was active.
  int64_t average_active_day_read_seconds = 0;
  // Days with more than 0 seconds. A day with only characters or sessions is not active here,
  // although it does count for the streak.
  int64_t active_day_count = 0;
  // Unset when no weekday has reading time; Monday is 1, so 0 never stands for a weekday here.
  std::optional<uint32_t> preferred_weekday;
  std::optional<std::string> preferred_time_bucket;
  // Kind and name both come from the first entry of devices, so they are set together or absent
  // together. The kind is that of the top device, not the kind with the most time over several
  // devices.
  std::optional<std::string> preferred_device_kind;
  std::optional<std::string> preferred_device_name;
  // One entry for each day of the period, oldest first, with zeros for idle days.
  std::vector<HabitDay> days;
  std::vector<HabitWeekday> weekdays;
  std::vector<HabitTimeBucket> time_buckets;
  // Ordered by reading time, longest first, then by name. Devices without reading time in the
  // period are left out.
  std::vector<HabitDevice> devices;
};
BQ_JSON_RECORD(HomeHabit, "HomeHabit", field("period_start_date", &HomeHabit::period_start_date),
               field("period_end_date", &HomeHabit::period_end_date),
               field("period_day_count", &HomeHabit::period_day_count),
               field("total_read_seconds", &HomeHabit::total_read_seconds),
               field("average_daily_read_seconds", &HomeHabit::average_daily_read_seconds),
               field("average_active_day_read_seconds",
                     &HomeHabit::average_active_day_read_seconds),
               field("active_day_count", &HomeHabit::active_day_count),
               field("preferred_weekday", &HomeHabit::preferred_weekday, null_when_absent),
               field("preferred_time_bucket", &HomeHabit::preferred_time_bucket, null_when_absent),
               field("preferred_device_kind", &HomeHabit::preferred_device_kind, null_when_absent),
               field("preferred_device_name", &HomeHabit::preferred_device_name, null_when_absent),
               field("days", &HomeHabit::days), field("weekdays", &HomeHabit::weekdays),
               field("time_buckets", &HomeHabit::time_buckets),
               field("devices", &HomeHabit::devices))

struct GoalProgress {
  int64_t current = 0;
  // Stays 0 for a goal that is switched off, whatever target was passed in, so enabled tells the
  // two states apart.
  int64_t target = 0;
  // Never below 0, also when the target has been passed. It is 0 for a disabled goal too.
  int64_t remaining = 0;
  // A fraction capped at 1.0; current can still show by how much the target was exceeded.
  double progress = 0;
  bool enabled = false;
  bool completed = false;
};
BQ_JSON_RECORD(GoalProgress, "GoalProgress", field("current", &GoalProgress::current),
               field("target", &GoalProgress::target), field("remaining", &GoalProgress::remaining),
               field("progress", &GoalProgress::progress), field("enabled", &GoalProgress::enabled),
               field("completed", &GoalProgress::completed))

struct HomeGoal {
  std::string local_date;
  int32_t year = 0;
  // Counted in seconds: a setting of 30 minutes appears here as a target of 1800.
  GoalProgress daily;
  // Counted in books finished in the calendar's year.
  GoalProgress yearly;
};
BQ_JSON_RECORD(HomeGoal, "HomeGoal", field("local_date", &HomeGoal::local_date),
               field("year", &HomeGoal::year), field("daily", &HomeGoal::daily),
               field("yearly", &HomeGoal::yearly))

struct HomeReadingStats {
  HomeStreak streak;
  HomeVolume volume;
  HomeHabit habit;
  HomeGoal goal;
};
BQ_JSON_RECORD(HomeReadingStats, "HomeReadingStats", field("streak", &HomeReadingStats::streak),
               field("volume", &HomeReadingStats::volume), field("habit", &HomeReadingStats::habit),
               field("goal", &HomeReadingStats::goal))

// "late_night" before 06:00 local time, "morning" before 12:00, "afternoon"
// before 18:00, "evening" after.
std::string_view time_bucket_of(int64_t seconds_of_day);

// "eink", "phone", "tablet", "laptop" and "desktop" stay; anything else is "other".
std::string normalize_stats_device_kind(std::string_view kind);

// Runs its statements one after another without a transaction.
Result<HomeReadingStats> build_home_reading_stats(db::Connection& conn,
                                                  const ReadingCalendar& calendar);

}  // namespace bq::library::reading
