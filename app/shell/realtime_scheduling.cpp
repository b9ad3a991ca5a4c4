#include "app/shell/realtime_scheduling.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bq::app::shell {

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

}  // namespace bq::app::shell
