// Dates of the proleptic Gregorian calendar as days since 1970-01-01, for
// the readers and writers of date texts (HTTP dates, listings, exports)
// that need no time zone database.
#pragma once

#include <cstdint>

namespace bq {

struct CivilDate {
  int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

// Days from 1970-01-01 to the date (negative before it). The month must be
// 1..12; the day is not checked against the month.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
CivilDate civil_from_days(int64_t days);

bool is_leap_year(int64_t year);
// 28..31; the month must be 1..12.
unsigned days_in_month(int64_t year, unsigned month);

}  // namespace bq
