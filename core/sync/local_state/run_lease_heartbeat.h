// The heartbeat that keeps a run's lease alive while the run works: a
// background task with its own connection that refreshes the lease every
// interval and marks it lost when another run took it over, or when the
// database stayed unusable for too long. Dropping the handle, or the process
// shutting down, ends the task; the handle waits for it, so no heartbeat is
// written once the handle is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "core/sync/local_state/run_lease.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

inline constexpr std::string_view kInvalidHeartbeatToken =
    "invalid cloud sync run lease heartbeat token";
inline constexpr std::string_view kLeaseLostBeforeHeartbeat =
    "cloud sync run lease was lost before heartbeat start";

// Where background loops run. In the program: the runtime's blocking pool,
// whose stop hooks run when the process begins to shut down.
class BackgroundTaskRunner {
 public:
  virtual ~BackgroundTaskRunner() = default;
  // Runs `task` on a worker and then `done`; when the task cannot start or is
  // dropped unrun, `done` runs alone. An error when no work is taken any more.
  virtual Status run_blocking(std::function<void()> task, std::function<void()> done) = 0;
  // `hook` runs once when shutdown begins, at once when it has begun.
  virtual void add_stop_hook(std::function<void()> hook) = 0;
};

// The runner over the program's runtime (its blocking pool and stop hooks),
// given as a template so that this layer needs no link to it.
template <class Runtime>
class RuntimeTaskRunner final : public BackgroundTaskRunner {
 public:
  explicit RuntimeTaskRunner(Runtime& runtime) : runtime_(runtime) {}
  Status run_blocking(std::function<void()> task, std::function<void()> done) override {
    if (runtime_.stopping()) {
      done();
      return fail("the runtime is shutting down");
    }
    runtime_.post_blocking(std::move(task), [done = std::move(done)](auto&&) { done(); });
    return {};
  }
  void add_stop_hook(std::function<void()> hook) override {
    runtime_.add_stop_hook(std::move(hook));
  }

 private:
  Runtime& runtime_;
};

struct RunLeaseHeartbeatTiming {
  std::chrono::milliseconds interval{20000};
  // How long failing heartbeats are tolerated after the last good one.
  std::chrono::milliseconds give_up{90000};
  // The wall clock in Unix seconds that heartbeats are stamped with.
  std::function<int64_t()> unix_now;
};

class CloudSyncRunLeaseHeartbeat {
 public:
  CloudSyncRunLeaseHeartbeat(CloudSyncRunLeaseHeartbeat&&) noexcept = default;
  CloudSyncRunLeaseHeartbeat& operator=(CloudSyncRunLeaseHeartbeat&&) noexcept;
  ~CloudSyncRunLeaseHeartbeat();

  // False once the lease is known to be lost; never true again.
  bool is_alive() const;
  // The flag the run's phase checks read.
  const LeaseHeartbeatHandle& lease() const;
  // Ends the task and waits for it.
  void stop();

  struct State;

 private:
  friend Result<CloudSyncRunLeaseHeartbeat> spawn_run_lease_heartbeat(BackgroundTaskRunner&,
                                                                      const std::filesystem::path&,
                                                                      std::string_view,
                                                                      std::string_view, int64_t,
                                                                      RunLeaseHeartbeatTiming);
  explicit CloudSyncRunLeaseHeartbeat(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Refreshes the lease once on a new connection (busy timeout 5 seconds) to
// the database file, then keeps refreshing it on `runner`. The interval is
// at least 10 milliseconds; after a failed heartbeat the next one follows
// after the interval or 2 seconds, whichever is shorter.
Result<CloudSyncRunLeaseHeartbeat> spawn_run_lease_heartbeat(
    BackgroundTaskRunner& runner, const std::filesystem::path& database_path,
    std::string_view account_key, std::string_view run_id, int64_t generation,
    RunLeaseHeartbeatTiming timing = {});

}  // namespace bq::sync::local_state
