// The fixed bounds the program's own process and its web processes give
// glibc's allocator for large blocks.
#pragma once

#include <malloc.h>

namespace bq::app::shell {

// glibc raises its bound for blocks mapped on their own to the largest such
// block freed (up to 32 MiB), and the heap's trim bound to twice that, so
// after one large free (a dictionary's tables, a long chapter's text, a
// decoded picture in a web process) the like-sized blocks that follow stay
// in the heaps and are never handed back. Fixed bounds keep large blocks
// mapped apart, returned when freed, and the heaps trimmed past 1 MiB of
// free space at their top.
inline constexpr int kMallocMmapThreshold = 256 << 10;
inline constexpr int kMallocTrimThreshold = 1 << 20;

inline void bound_large_blocks() {
  mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold);
}

}  // namespace bq::app::shell
