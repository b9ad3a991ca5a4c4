// The system clock in whole Unix seconds.
#pragma once

#include <cstdint>
#include <limits>

namespace bq {

// Whole seconds since 1970-01-01 UTC; 0 for a clock that reads earlier.
uint64_t unix_now_secs();

// The time to stamp a change with that replaces a value stamped `last`:
// `now`, or just past `last` when that is later (the clock was set back, or
// the value came from a device whose clock is ahead), so that a record
// kept by its newest time keeps the change rather than what it replaced.
constexpr int64_t stamp_past(int64_t last, int64_t now) {
  if (last <= now) return now;
  return last < std::numeric_limits<int64_t>::max() ? last + 1 : last;
}

}  // namespace bq
