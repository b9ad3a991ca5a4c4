/*
 * Converts between Unix seconds and local calendar dates, and builds the frame of dates and
 * local-midnight bounds around a given day. Instants become dates through local_time_of, which
 * asks the C library; the way back has no direct formula, so local_midnight_timestamp searches for
 * the instant by converting candidates. Date arithmetic runs on sys_days, a plain day count
 * without a time zone, so clock changes affect the bounds but not the date texts. Failures pass up
 * through BQ_TRY, so a calendar is returned complete or not at all.
 */
#include "core/library/reading/local_calendar.h"

#include <fmt/format.h>

#include <ctime>

namespace bq::library::reading {

namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::months;
using std::chrono::sys_days;
using std::chrono::year;

constexpr int64_t kSecondsPerDay = 86400;
// Wider than any UTC offset, so the bracket always holds the day's start.
constexpr int64_t kSearchMargin = 30 * 3600;

// Accepts ASCII digits alone, so signs and spaces fail. The caller passes at most four characters,
// which keeps `out` far from overflow.
bool parse_fixed(std::string_view text, int& out) {
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return !text.empty();
}

struct LocalTime {
  Date date;
  int64_t seconds_of_day = 0;
};

Result<LocalTime> local_time_of(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // The cast back catches a time_t too narrow for the value; localtime_r returns null when the
  // year does not fit its field.
  if (static_cast<int64_t>(t) != unix_seconds || localtime_r(&t, &tm) == nullptr) {
    return fail(std::string(kInvalidLocalTimestamp));
  }
  const int64_t full_year = static_cast<int64_t>(tm.tm_year) + 1900;
  // Four-digit years keep the formatted text at the ten characters that parse_local_date accepts.
  if (full_year < 0 || full_year > 9999) return fail(std::string(kInvalidLocalTimestamp));
  LocalTime local;
  local.date = Date{year(static_cast<int>(full_year)), month(static_cast<unsigned>(tm.tm_mon + 1)),
                    day(static_cast<unsigned>(tm.tm_mday))};
  // This is the wall-clock reading, not the time elapsed since the day began: a day that starts at
  // 01:00 starts with 3600.
  local.seconds_of_day = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return local;
}

// For example, 2026-03-01 is day 20513 since the epoch, which gives 1772323200.
int64_t utc_midnight(const Date& date) {
  return static_cast<int64_t>(sys_days(date).time_since_epoch().count()) * kSecondsPerDay;
}

// Going through the day count carries over month and year ends: 2024-02-29 plus 1 is 2024-03-01.
Date add_days(const Date& date, int64_t count) { return Date{sys_days(date) + days(count)}; }

bool in_range(const Date& date) {
  return date.ok() && static_cast<int>(date.year()) >= 0 && static_cast<int>(date.year()) <= 9999;
}

}  // namespace

Result<Date> parse_local_date(std::string_view text) {
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !parse_fixed(text.substr(0, 4), y) ||
      !parse_fixed(text.substr(5, 2), m) || !parse_fixed(text.substr(8, 2), d)) {
    return fail(std::string(kInvalidLocalDate));
  }
  const Date date{year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  // The digits may still name no real day, such as 2026-02-30 or month 13.
  if (!date.ok()) return fail(std::string(kInvalidLocalDate));
  return date;
}

std::string format_local_date(const Date& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string format_month_key(const Date& date) {
  return fmt::format("{:04}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()));
}

Result<Date> local_date_of(int64_t unix_seconds) {
  return BQ_TRY(local_time_of(unix_seconds)).date;
}

Result<std::string> format_local_date_of(int64_t unix_seconds) {
  return format_local_date(BQ_TRY(local_date_of(unix_seconds)));
}

Result<int64_t> local_seconds_of_day(int64_t unix_seconds) {
  return BQ_TRY(local_time_of(unix_seconds)).seconds_of_day;
}

std::string today_local_date() {
  auto today = format_local_date_of(static_cast<int64_t>(std::time(nullptr)));
  // A clock so far off that it has no local date still gets a valid text.
  return today ? *today : std::string("1970-01-01");
}

Result<int64_t> local_midnight_timestamp(const Date& date) {
  if (!in_range(date)) return fail(std::string(kInvalidLocalDate));
  // The first instant whose local date is not before `date`.
  int64_t lo = utc_midnight(date) - kSearchMargin;
  int64_t hi = utc_midnight(date) + kSearchMargin;
  // Bisection: `lo` stays before the date's first instant and `hi` at or after it, so `hi` is the
  // answer once they are one second apart. The 60-hour bracket takes at most 18 rounds.
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    const Date local = BQ_TRY(local_date_of(mid));
    if (sys_days(local) < sys_days(date)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

Result<ReadingCalendar> reading_calendar_month_bounds(std::string_view today_text) {
  const Date today = BQ_TRY(parse_local_date(today_text));
  ReadingCalendar calendar;
  const auto weekday = std::chrono::weekday(sys_days(today)).iso_encoding();
  // ISO weekdays run from Monday 1 to Sunday 7, so Sunday 2026-03-08 goes back 6 days to
  // 2026-03-02.
  const Date week_start = add_days(today, -static_cast<int64_t>(weekday - 1));
  const Date month_start{today.year(), today.month(), day(1)};
  if (!in_range(month_start)) return fail("invalid local month boundary");
  const Date year_start{today.year(), month(1), day(1)};
  if (!in_range(year_start)) return fail("invalid local year boundary");
  const Date tomorrow = add_days(today, 1);
  // Checking the farthest day back also covers the window and the streak dates below, which reach
  // back 370 and 3659 days.
  if (!in_range(tomorrow) || !in_range(add_days(today, -static_cast<int64_t>(kStreakDates)))) {
    return fail("invalid local month boundary");
  }

  calendar.window.reserve(kCalendarWindowDays);
  const Date window_start = add_days(today, -static_cast<int64_t>(kCalendarWindowDays - 1));
  for (size_t i = 0; i < kCalendarWindowDays; ++i) {
    const Date date = add_days(window_start, static_cast<int64_t>(i));
    calendar.window.push_back({format_local_date(date), static_cast<unsigned>(date.day())});
  }

  for (unsigned m = 1; m <= 12; ++m) {
    const Date first{today.year(), month(m), day(1)};
    if (!in_range(first)) return fail("invalid local year month");
    // A month ends where the next one starts, so `end` is exclusive and neighbouring months leave
    // no gap. For a today in year 9999, December's end falls in year 10000 and the whole call
    // fails.
    const Date next = m == 12 ? Date{today.year() + std::chrono::years(1), month(1), day(1)}
                              : Date{today.year(), month(m + 1), day(1)};
    if (!in_range(next)) return fail("invalid local next year month");
    calendar.months.push_back({format_month_key(first), m, BQ_TRY(local_midnight_timestamp(first)),
                               BQ_TRY(local_midnight_timestamp(next))});
  }

  const std::chrono::year_month this_month{today.year(), today.month()};
  for (int back = 5; back >= 0; --back) {
    // Subtracting from a year_month borrows from the year and has no day that could be invalid:
    // 2026-01 minus 5 months is 2025-08.
    const std::chrono::year_month ym = this_month - months(back);
    const Date first{ym.year(), ym.month(), day(1)};
    if (!in_range(first)) return fail("invalid local recent month");
    calendar.recent_month_keys.push_back(format_month_key(first));
  }

  calendar.streak_dates.reserve(kStreakDates);
  for (size_t n = 0; n < kStreakDates; ++n) {
    calendar.streak_dates.push_back(format_local_date(add_days(today, -static_cast<int64_t>(n))));
  }

  calendar.today = format_local_date(today);
  calendar.week_start = format_local_date(week_start);
  calendar.month_start = format_local_date(month_start);
  calendar.year_start = format_local_date(year_start);
  // Bounds are searched one by one instead of adding 86400, because a local day can last 23 or 25
  // hours.
  calendar.today_start = BQ_TRY(local_midnight_timestamp(today));
  calendar.tomorrow_start = BQ_TRY(local_midnight_timestamp(tomorrow));
  calendar.week_start_at = BQ_TRY(local_midnight_timestamp(week_start));
  calendar.month_start_at = BQ_TRY(local_midnight_timestamp(month_start));
  calendar.year_start_at = BQ_TRY(local_midnight_timestamp(year_start));
  calendar.year = static_cast<int>(today.year());
  return calendar;
}

}  // namespace bq::library::reading
