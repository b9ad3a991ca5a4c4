/*
 * Counts the CPUs in the affinity mask on the first call and returns that stored count afterwards.
 */
#include "core/utils/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace bq {

size_t usable_cores() {
  static const size_t cores = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
      return static_cast<size_t>(CPU_COUNT(&allowed));
    // Reached when the mask cannot be read; hardware_concurrency may return 0 for an unknown
    // count.
    return static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return cores;
}

}  // namespace bq
