// The heartbeat that keeps a run's lease alive while the run works: a thread
// of its own ("bq-lease-beat"), with its own connection, that refreshes the
// lease every interval and marks it lost when another run took it over, or
// when the database stayed unusable for too long. It never shares a worker
// pool with other work, so a busy pool cannot delay it while the handle still
// reports the lease held. Dropping the handle stops and joins the thread, so
// no heartbeat is written once the handle is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/sync/local_state/run_lease.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

inline constexpr std::string_view kInvalidHeartbeatToken =
    "invalid cloud sync run lease heartbeat token";
inline constexpr std::string_view kLeaseLostBeforeHeartbeat =
    "cloud sync run lease was lost before heartbeat start";

struct RunLeaseHeartbeatTiming {
  std::chrono::milliseconds interval{20000};
  // How long failing heartbeats are tolerated after the last good one.
  std::chrono::milliseconds give_up{90000};
  // The wall clock in Unix seconds that heartbeats are stamped with; the
  // system clock when empty.
  std::function<int64_t()> unix_now;
};

class CloudSyncRunLeaseHeartbeat {
 public:
  CloudSyncRunLeaseHeartbeat(CloudSyncRunLeaseHeartbeat&&) noexcept;
  CloudSyncRunLeaseHeartbeat& operator=(CloudSyncRunLeaseHeartbeat&&) noexcept;
  ~CloudSyncRunLeaseHeartbeat();

  // False once the lease is known to be lost; never true again.
  bool is_alive() const;
  // The flag the run's phase checks read.
  const LeaseHeartbeatHandle& lease() const;
  // Ends the thread and joins it; also done by the destructor.
  void stop();

  struct State;

 private:
  friend Result<CloudSyncRunLeaseHeartbeat> spawn_run_lease_heartbeat(const std::filesystem::path&,
                                                                      std::string_view,
                                                                      std::string_view, int64_t,
                                                                      RunLeaseHeartbeatTiming);
  explicit CloudSyncRunLeaseHeartbeat(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Refreshes the lease once on a new connection (busy timeout 5 seconds) to
// the database file, then keeps refreshing it on its own thread. The
// interval is at least 10 milliseconds; after a failed heartbeat the next
// one follows after the interval or 2 seconds, whichever is shorter.
Result<CloudSyncRunLeaseHeartbeat> spawn_run_lease_heartbeat(
    const std::filesystem::path& database_path, std::string_view account_key,
    std::string_view run_id, int64_t generation, RunLeaseHeartbeatTiming timing = {});

}  // namespace bq::sync::local_state
