// Times computed as a time plus or minus a delay, held at the ends of the
// signed 64-bit range instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace bq::sync::local_state {

inline constexpr int64_t kNeverDue = std::numeric_limits<int64_t>::max();

constexpr int64_t saturating_add(int64_t time, int64_t delay) {
  int64_t out = 0;
  if (__builtin_add_overflow(time, delay, &out)) {
    return delay > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

constexpr int64_t saturating_sub(int64_t time, int64_t delay) {
  int64_t out = 0;
  if (__builtin_sub_overflow(time, delay, &out)) {
    return delay > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return out;
}

}  // namespace bq::sync::local_state
