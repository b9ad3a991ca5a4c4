// The system clock in whole Unix seconds.
#pragma once

#include <cstdint>

namespace bq {

// Whole seconds since 1970-01-01 UTC; 0 for a clock that reads earlier.
uint64_t unix_now_secs();

}  // namespace bq
