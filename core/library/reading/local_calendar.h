// Local calendar dates of the reading statistics: conversions between Unix
// seconds and "%Y-%m-%d" dates in the process's time zone (the TZ rules that
// tzset loads), and the calendar frame that the statistics views count in.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::library::reading {

using Date = std::chrono::year_month_day;

inline constexpr std::string_view kInvalidLocalDate = "invalid local date";
inline constexpr std::string_view kInvalidLocalTimestamp = "invalid local timestamp";

// Exactly "%Y-%m-%d" with a four-digit year; fails with "invalid local date".
Result<Date> parse_local_date(std::string_view text);
std::string format_local_date(const Date& date);
// "%Y-%m".
std::string format_month_key(const Date& date);

// The local date of an instant; "invalid local timestamp" outside the range
// the platform converts.
Result<std::string> format_local_date_of(int64_t unix_seconds);
Result<Date> local_date_of(int64_t unix_seconds);
// Seconds since the local start of the instant's calendar day (0..86399 on
// ordinary days).
Result<int64_t> local_seconds_of_day(int64_t unix_seconds);
std::string today_local_date();

// The first instant that belongs to `date` locally. A daylight-saving change
// that skips local midnight makes the day start at the change itself; one
// that repeats it takes the first occurrence, so every date has a start.
Result<int64_t> local_midnight_timestamp(const Date& date);

struct CalendarDay {
  std::string local_date;
  uint32_t day = 0;
};

struct CalendarMonth {
  std::string key;
  uint32_t index = 0;
  int64_t start = 0;
  int64_t end = 0;
};

inline constexpr size_t kCalendarWindowDays = 371;
inline constexpr size_t kStreakDates = 3660;

// The dates, months and local-midnight bounds around "today".
struct ReadingCalendar {
  std::string today;
  std::string week_start;
  std::string month_start;
  std::string year_start;
  // Today - 370 days up to today, oldest first.
  std::vector<CalendarDay> window;
  // January to December of today's year.
  std::vector<CalendarMonth> months;
  // Five months before today's month up to today's month.
  std::vector<std::string> recent_month_keys;
  // Today first, then each earlier day.
  std::vector<std::string> streak_dates;
  int64_t today_start = 0;
  int64_t tomorrow_start = 0;
  int64_t week_start_at = 0;
  int64_t month_start_at = 0;
  int64_t year_start_at = 0;
  int32_t year = 0;
};

Result<ReadingCalendar> reading_calendar_month_bounds(std::string_view today);

}  // namespace bq::library::reading
