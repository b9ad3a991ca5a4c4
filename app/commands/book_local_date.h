// Local calendar dates of the finished mark: "%Y-%m-%d" texts, today in the
// local time zone, and the Unix time of a date's local midnight.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::app::commands {

inline constexpr std::string_view kInvalidLocalDate = "invalid local date";
inline constexpr std::string_view kFinishedDateInFuture = "finished date cannot be in the future";
inline constexpr std::string_view kAmbiguousLocalMidnight = "ambiguous local midnight";

struct LocalDate {
  int year = 0;
  int month = 0;
  int day = 0;
  auto operator<=>(const LocalDate&) const = default;
};

// Year, month and day as decimal numbers joined by "-", the day valid for
// its month; anything else fails with "invalid local date".
Result<LocalDate> parse_local_date(std::string_view text);

// The local date of the Unix time.
Result<LocalDate> local_date_of(int64_t unix_seconds);

// The one instant at which the date begins locally; a midnight that the
// local clock skips or repeats fails with "ambiguous local midnight".
Result<int64_t> local_midnight_timestamp(const LocalDate& date);

// The finished time of `set_book_finished_state`: midnight of the trimmed
// date text (today when blank or absent), never after today.
Result<int64_t> finished_at_for(const std::optional<std::string>& finished_local_date, int64_t now);

}  // namespace bq::app::commands
