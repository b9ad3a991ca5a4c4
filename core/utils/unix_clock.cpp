/*
 * Turns the system clock into whole unsigned seconds, clamping a negative count to 0 because the
 * cast would wrap it to a huge value.
 */
#include "core/utils/unix_clock.h"

#include <chrono>

namespace bq {

uint64_t unix_now_secs() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

}  // namespace bq
