#include "app/shell/realtime_scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace bq::app::shell {
namespace {

// What the engine does to a thread it wants real-time: asks for round-robin
// scheduling. 0 when granted.
int ask_round_robin() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  return sched_setscheduler(0, SCHED_RR, &param);
}

// Runs `body` in a child process (the limits and capabilities given up stay
// with the process) and gives its exit status.
template <class Body>
int in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(RealtimeScheduling, NoThreadOrStartedProcessGetsRoundRobinAfterward) {
  const int status = in_child([] {
    forgo_realtime_scheduling();
    if (ask_round_robin() == 0) return 1;
    int in_thread = 0;
    std::thread([&] { in_thread = ask_round_robin(); }).join();
    if (in_thread == 0) return 2;
    // A process it starts, as the engine starts its web processes.
    const int started = in_child([] { return ask_round_robin() == 0 ? 1 : 0; });
    if (started != 0) return 3;
    // Ordinary scheduling and lower priority stay allowed (the background
    // pool's niceness).
    sched_param ordinary{};
    if (sched_setscheduler(0, SCHED_OTHER, &ordinary) != 0) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0)
      << "1: granted in the process, 2: in a thread, 3: in a started process, 4: ordinary refused";
}

TEST(RealtimeScheduling, SaysWhatItDid) {
  const int status = in_child([] {
    const bool root = geteuid() == 0;
    const RealtimeForgone done = forgo_realtime_scheduling();
    if (!done.limit_set) return 1;
    // Only a process that held the capability drops it; a second call finds
    // nothing to drop.
    if (root != done.capability_dropped) return 2;
    if (forgo_realtime_scheduling().capability_dropped) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// The slice the scheduler reports for the calling thread (the runtime of its
// scheduling attributes), in ns; 0 where the kernel reports none.
std::uint64_t own_slice() {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return 0;
  return attr.runtime;
}

TEST(ShortSlices, TheThreadAndWhatItStartsAfterwardKeepTheShortSliceAndTheirNiceness) {
  const int status = in_child([] {
    // The niceness of the program's background pool stays what it sets.
    if (setpriority(PRIO_PROCESS, 0, 3) != 0) return 10;
    if (!ask_for_short_slices()) return 1;
    // A kernel without custom slices takes the request and reports none.
    if (own_slice() != static_cast<std::uint64_t>(kShortSliceNs)) return own_slice() == 0 ? 9 : 2;
    if (getpriority(PRIO_PROCESS, 0) != 3) return 3;
    std::uint64_t in_thread = 0;
    std::thread([&] { in_thread = own_slice(); }).join();
    if (in_thread != static_cast<std::uint64_t>(kShortSliceNs)) return 4;
    const int started = in_child([] { return own_slice() == static_cast<std::uint64_t>(kShortSliceNs) ? 0 : 1; });
    if (started != 0) return 5;
    return 0;
  });
  if (status == 9) GTEST_SKIP() << "the kernel reports no custom time slices";
  EXPECT_EQ(status, 0) << "1: refused, 2: another slice, 3: niceness changed, 4: not in a thread, "
                          "5: not in a started process, 10: niceness not set";
}

}  // namespace
}  // namespace bq::app::shell
