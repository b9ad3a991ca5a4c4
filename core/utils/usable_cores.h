// How many cores the process may run on, for sizing its pools of threads.
#pragma once

#include <cstddef>

namespace bq {

// The cores in the process's affinity mask, which may be fewer than the
// machine has (taskset, a container's cpuset): threads beyond those only
// wait for each other, and each keeps its stack and its allocator cache.
// Read once, since the mask is fixed for the program's run and
// hardware_concurrency reads the system's files on every call. At least 1.
size_t usable_cores();

}  // namespace bq
