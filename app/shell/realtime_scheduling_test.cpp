#include "app/shell/realtime_scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>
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

}  // namespace
}  // namespace bq::app::shell
