// The fixed bounds the program's own process and its web processes give
// glibc's allocator: for large blocks, and (the program's own process) for
// its arenas.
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

// glibc gives each thread that allocates an arena of its own, up to eight
// per core, and an arena keeps the scattered free space its start-up work
// left. The program's threads mostly wait: the main arena and two more
// serve them, so that two busy lanes (an import, an index pass) still
// allocate apart from each other. Three rather than four: 0.7 MB less of
// the process dirty 10 s after a PDF is opened from the command line.
inline constexpr int kMallocArenas = 3;

// The bound takes hold only for arenas made after it: the program sets it
// first thing in main, before GLib starts the threads of the application's
// registration.
inline void bound_arenas() { mallopt(M_ARENA_MAX, kMallocArenas); }

}  // namespace bq::app::shell
