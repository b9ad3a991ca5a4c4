#include "core/sync/local_state/run_lease_heartbeat.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "core/db/connection.h"
#include "core/utils/text.h"
#include "core/utils/value_helpers.h"

namespace bq::sync::local_state {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kMinInterval{10};
constexpr std::chrono::milliseconds kMaxRetryWait{2000};
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

struct CloudSyncRunLeaseHeartbeat::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop_requested = false;
  bool finished = false;
  LeaseHeartbeatHandle lease;

  void request_stop() {
    std::lock_guard lock(mutex);
    stop_requested = true;
    wake.notify_all();
  }
  // True when a stop was requested before `deadline`.
  bool wait_for_stop(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex);
    return wake.wait_until(lock, deadline, [&] { return stop_requested; });
  }
  void mark_finished() {
    std::lock_guard lock(mutex);
    finished = true;
    wake.notify_all();
  }
  void wait_finished() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return finished; });
  }
};

namespace {

struct HeartbeatLoop {
  std::shared_ptr<CloudSyncRunLeaseHeartbeat::State> state;
  db::Connection conn;
  std::string account_key;
  std::string run_id;
  int64_t generation = 0;
  RunLeaseHeartbeatTiming timing;

  void run() {
    const auto retry_wait = std::min(timing.interval, kMaxRetryWait);
    auto last_success = SteadyClock::now();
    auto wait = timing.interval;
    while (!state->wait_for_stop(SteadyClock::now() + wait)) {
      auto beat =
          heartbeat_cloud_sync_run_lease(conn, account_key, run_id, generation, timing.unix_now());
      if (beat && *beat) {
        last_success = SteadyClock::now();
        wait = timing.interval;
        continue;
      }
      if (beat || SteadyClock::now() - last_success >= timing.give_up) {
        state->lease.mark_lost();
        return;
      }
      wait = retry_wait;
    }
  }
};

}  // namespace

CloudSyncRunLeaseHeartbeat& CloudSyncRunLeaseHeartbeat::operator=(
    CloudSyncRunLeaseHeartbeat&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

CloudSyncRunLeaseHeartbeat::~CloudSyncRunLeaseHeartbeat() { stop(); }

bool CloudSyncRunLeaseHeartbeat::is_alive() const { return state_ && state_->lease.lease_held(); }

const LeaseHeartbeatHandle& CloudSyncRunLeaseHeartbeat::lease() const { return state_->lease; }

void CloudSyncRunLeaseHeartbeat::stop() {
  if (!state_) return;
  state_->request_stop();
  state_->wait_finished();
  state_.reset();
}

Result<CloudSyncRunLeaseHeartbeat> spawn_run_lease_heartbeat(
    BackgroundTaskRunner& runner, const std::filesystem::path& database_path,
    std::string_view account_key, std::string_view run_id, int64_t generation,
    RunLeaseHeartbeatTiming timing) {
  const std::string_view account = trim_unicode_whitespace(account_key);
  const std::string_view run = trim_unicode_whitespace(run_id);
  if (generation <= 0 || account.empty() || run.empty()) {
    return fail(std::string(kInvalidHeartbeatToken));
  }
  if (!timing.unix_now) timing.unix_now = [] { return static_cast<int64_t>(unix_now_secs()); };
  timing.interval = std::max(timing.interval, kMinInterval);

  auto conn = BQ_TRY(db::Connection::open(database_path));
  BQ_CHECK(conn.set_busy_timeout_ms(kBusyTimeoutMs));
  if (!BQ_TRY(heartbeat_cloud_sync_run_lease(conn, account, run, generation, timing.unix_now()))) {
    return fail(std::string(kLeaseLostBeforeHeartbeat));
  }

  auto state = std::make_shared<CloudSyncRunLeaseHeartbeat::State>();
  auto loop = std::make_shared<HeartbeatLoop>(HeartbeatLoop{state, std::move(conn),
                                                            std::string(account), std::string(run),
                                                            generation, std::move(timing)});
  // The loop's connection closes when the task ends, before the handle
  // learns that it has.
  BQ_CHECK(runner.run_blocking(
      [loop]() mutable {
        loop->run();
        loop->conn = db::Connection();
      },
      [state, loop]() mutable {
        if (loop->conn) state->lease.mark_lost();  // dropped before it ran
        loop.reset();
        state->mark_finished();
      }));
  runner.add_stop_hook([weak = std::weak_ptr(state)] {
    if (auto live = weak.lock()) live->request_stop();
  });
  return CloudSyncRunLeaseHeartbeat(std::move(state));
}

}  // namespace bq::sync::local_state
