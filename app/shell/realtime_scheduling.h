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

}  // namespace bq::app::shell
