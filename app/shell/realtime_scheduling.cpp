#include "app/shell/realtime_scheduling.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace bq::app::shell {

namespace {

// The kernel's struct sched_attr (linux/sched/types.h, which cannot be
// included beside sched.h): its first version, which every kernel that has
// the call reads.
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t sched_policy = 0;
  std::uint64_t sched_flags = 0;
  std::int32_t sched_nice = 0;
  std::uint32_t sched_priority = 0;
  std::uint64_t sched_runtime = 0;
  std::uint64_t sched_deadline = 0;
  std::uint64_t sched_period = 0;
};

}  // namespace

RealtimeForgone forgo_realtime_scheduling() {
  RealtimeForgone done;
  const rlimit none{0, 0};
  done.limit_set = setrlimit(RLIMIT_RTPRIO, &none) == 0;

  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, caps) != 0) return done;
  constexpr unsigned kWord = CAP_SYS_NICE / 32;
  constexpr unsigned kBit = 1u << (CAP_SYS_NICE % 32);
  if (((caps[kWord].effective | caps[kWord].permitted) & kBit) == 0) return done;
  // Out of the bounding set, the processes it starts (the web engine's) do
  // not get it back when they are executed as root.
  (void)::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_NICE, 0, 0);
  caps[kWord].effective &= ~kBit;
  caps[kWord].permitted &= ~kBit;
  caps[kWord].inheritable &= ~kBit;
  done.capability_dropped = ::syscall(SYS_capset, &header, caps) == 0;
  return done;
}

bool ask_for_short_slices() {
  SchedAttr attr;
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return false;
  // Only ordinary scheduling takes a slice; its niceness stays.
  if (attr.sched_policy != SCHED_OTHER) return false;
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = kShortSliceNs;
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace bq::app::shell
