// Keeps the program's processes, its web processes included, off real-time
// scheduling.
#pragma once

namespace bq::app::shell {

// What `forgo_realtime_scheduling` did, for the log.
struct RealtimeForgone {
  // The limit of real-time priority is 0, for this process and what it
  // starts.
  bool limit_set = false;
  // The process held the capability that overrides that limit (it runs as
  // root) and gave it up, for itself and for what it starts.
  bool capability_dropped = false;
};

// The web engine raises some of its threads (the receivers of the messages
// between its processes) to round-robin real-time priority when the
// process may. Such a thread that waits for a lock held by an ordinary
// thread spins on it, yielding only to other real-time threads, so the
// holder does not run on that core until the kernel's real-time throttling
// lets it: up to a second. On a busy machine about one start in ten froze
// so for 0.5-1 s (the first frame held, or a click answered a second
// late). Without the right, the engine keeps those threads ordinary.
// Called first in `main`, before any thread or process starts.
RealtimeForgone forgo_realtime_scheduling();

// The time slice the program's threads ask the scheduler for.
inline constexpr long kShortSliceNs = 300'000;

// Asks the scheduler for short time slices (kShortSliceNs rather than its
// 3 ms or so) for this thread and for the threads and processes it starts
// afterwards, which inherit them: the web processes and their threads too.
// A page turn passes through several threads of three processes (the
// window's, the page's, the display's), each woken by the one before; on
// cores kept busy by other programs each of those wakings otherwise waits
// until the task running there has used up its slice. A short slice lets a
// woken thread run at once; the share of the processor each thread gets is
// unchanged. Kernels without the request (before 6.12) leave the slices as
// they are. True when the scheduler took it. Called first in `main`, with
// forgo_realtime_scheduling, before any thread or process starts.
bool ask_for_short_slices();

}  // namespace bq::app::shell
