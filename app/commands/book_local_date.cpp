/*
 * Turns the optional date text of a finished mark into the Unix time of that day's local midnight.
 * finished_at_for leads: it finds today's date from the given time, parses the text if there is
 * one, refuses later dates and then looks up the midnight. The local steps depend on the process
 * time zone, so the same text gives different times in different zones.
 */
#include "app/commands/book_local_date.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <set>

#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::app::commands {

namespace {

// Every fourth year, except full centuries not divisible by 400: 2000 is a leap year, 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be within 1 to 12, as it indexes the table.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

bool read_number(std::string_view text, int& out) {
  // Nine digits at most, 999999999, always fit an int of 32 bits.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    // Checked by hand because from_chars would accept a minus sign.
    if (c < '0' || c > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

Result<LocalDate> parse_local_date(std::string_view text) {
  auto invalid = [] {
    return fail(Error(error_code::kInvalidLocalDate, std::string(kInvalidLocalDate)));
  };
  // Splits at the first two dashes; a further dash lands in the day part and fails there as a
  // non-digit. "2024-1-5" gives 2024, 1 and 5, so leading zeros are optional.
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return invalid();
  const size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return invalid();
  LocalDate date;
  if (!read_number(text.substr(0, first), date.year) ||
      !read_number(text.substr(first + 1, second - first - 1), date.month) ||
      !read_number(text.substr(second + 1), date.day)) {
    return invalid();
  }
  // Must come before the day check, which looks the month up in the table.
  if (date.month < 1 || date.month > 12) return invalid();
  if (date.day < 1 || date.day > days_in_month(date.year, date.month)) return invalid();
  return date;
}

Result<LocalDate> local_date_of(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (!localtime_r(&t, &local))
    return fail(Error(error_code::kInvalidLocalDate, std::string(kInvalidLocalDate)));
  // std::tm counts years from 1900 and months from 0.
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

Result<int64_t> local_midnight_timestamp(const LocalDate& date) {
  // Both readings of 00:00 (standard and daylight time) are tried; only an
  // instant that reads back as that date at 00:00:00 is a midnight.
  std::set<int64_t> midnights;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    // mktime shifts a time that does not exist to a nearby one, so the result is converted back
    // and compared.
    if (back.tm_year == date.year - 1900 && back.tm_mon == date.month - 1 &&
        back.tm_mday == date.day && back.tm_hour == 0 && back.tm_min == 0 && back.tm_sec == 0) {
      midnights.insert(static_cast<int64_t>(t));
    }
  }
  // None means that the clock skips this midnight, two that it passes it twice. Equal readings
  // collapse in the set and count once.
  if (midnights.size() != 1)
    return fail(Error(error_code::kAmbiguousLocalMidnight, std::string(kAmbiguousLocalMidnight)));
  return *midnights.begin();
}

Result<int64_t> finished_at_for(const std::optional<std::string>& finished_local_date,
                                int64_t now) {
  const LocalDate today = BQ_TRY(local_date_of(now));
  LocalDate date = today;
  if (finished_local_date) {
    auto trimmed = trim_unicode_whitespace(*finished_local_date);
    if (!trimmed.empty()) {
      date = BQ_TRY(parse_local_date(trimmed));
      // Compares year, then month, then day, so today itself is allowed.
      if (date > today)
        return fail(Error(error_code::kFinishedDateInFuture, std::string(kFinishedDateInFuture)));
    }
  }
  return local_midnight_timestamp(date);
}

}  // namespace bq::app::commands
