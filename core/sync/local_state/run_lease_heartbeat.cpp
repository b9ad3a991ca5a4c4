/*
 * Keeps one run's lease fresh from a background thread and raises a flag once the lease can no
 * longer be counted on. Spawning checks the token, opens a connection and beats once on the
 * caller's thread, so a lease already gone is an error there and not a later surprise. The loop
 * then owns that connection and shares only the state block with the handle: the stop request
 * travels in, the lost mark travels out. Stopping wakes the wait, joins the thread and frees the
 * block, in that order, because the loop holds a bare pointer to it.
 */
#include "core/sync/local_state/run_lease_heartbeat.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/db/connection.h"
#include "core/utils/text.h"
#include "core/utils/thread_name.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::local_state {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kMinInterval{10};
constexpr std::chrono::milliseconds kMaxRetryWait{2000};
constexpr int kBusyTimeoutMs = 5000;
// At most 15 characters: the kernel's limit for thread names.
constexpr const char* kThreadName = "bq-lease-beat";

}  // namespace

struct CloudSyncRunLeaseHeartbeat::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop_requested = false;
  LeaseHeartbeatHandle lease;
  std::thread thread;

  // The flag changes under the mutex so that it cannot slip in between the waiter's check and its
  // sleep; a wake missed there would leave the join waiting out the interval.
  void request_stop() {
    std::lock_guard lock(mutex);
    stop_requested = true;
    wake.notify_all();
  }
  // True when a stop was requested before `deadline`.
  bool wait_for_stop(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex);
    // The predicate ignores spurious wakeups and sees a stop requested before the wait began; at
    // the deadline the flag's own value is returned.
    return wake.wait_until(lock, deadline, [&] { return stop_requested; });
  }
};

namespace {

struct HeartbeatLoop {
  CloudSyncRunLeaseHeartbeat::State* state;
  db::Connection conn;
  std::string account_key;
  std::string run_id;
  int64_t generation = 0;
  RunLeaseHeartbeatTiming timing;

  void run() {
    // With the default 20 second interval a failed beat is retried after 2 seconds; a 10
    // millisecond interval keeps its 10 milliseconds.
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
      // A `beat` that holds false means no row matched this run and generation, so the loss is
      // final at once. An error counts only when give_up has passed since the last good beat, by
      // default 90 seconds.
      if (beat || SteadyClock::now() - last_success >= timing.give_up) {
        state->lease.mark_lost();
        return;
      }
      wait = retry_wait;
    }
  }
};

int64_t system_unix_now() {
  // unix_now_secs reads 0 before 1970.
  return static_cast<int64_t>(unix_now_secs());
}

}  // namespace

CloudSyncRunLeaseHeartbeat::CloudSyncRunLeaseHeartbeat(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

CloudSyncRunLeaseHeartbeat::CloudSyncRunLeaseHeartbeat(CloudSyncRunLeaseHeartbeat&&) noexcept =
    default;

CloudSyncRunLeaseHeartbeat& CloudSyncRunLeaseHeartbeat::operator=(
    CloudSyncRunLeaseHeartbeat&& other) noexcept {
  if (this != &other) {
    // The thread this handle already runs must be joined before its state is replaced: destroying
    // a joinable std::thread ends the program.
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

CloudSyncRunLeaseHeartbeat::~CloudSyncRunLeaseHeartbeat() { stop(); }

bool CloudSyncRunLeaseHeartbeat::is_alive() const { return state_ && state_->lease.lease_held(); }

// Needs a handle that was neither stopped nor moved from, and the reference is good only until
// stop(), which frees the flag.
const LeaseHeartbeatHandle& CloudSyncRunLeaseHeartbeat::lease() const { return state_->lease; }

void CloudSyncRunLeaseHeartbeat::stop() {
  if (!state_) return;
  state_->request_stop();
  if (state_->thread.joinable()) state_->thread.join();
  state_.reset();
}

Result<CloudSyncRunLeaseHeartbeat> spawn_run_lease_heartbeat(
    const std::filesystem::path& database_path, std::string_view account_key,
    std::string_view run_id, int64_t generation, RunLeaseHeartbeatTiming timing) {
  const std::string_view account = trim_unicode_whitespace(account_key);
  const std::string_view run = trim_unicode_whitespace(run_id);
  if (generation <= 0 || account.empty() || run.empty()) {
    return fail(std::string(kInvalidHeartbeatToken));
  }
  if (!timing.unix_now) timing.unix_now = system_unix_now;
  // A zero or negative interval would otherwise make the loop beat without pause.
  timing.interval = std::max(timing.interval, kMinInterval);

  auto conn = BQ_TRY(db::Connection::open(database_path));
  BQ_CHECK(conn.set_busy_timeout_ms(kBusyTimeoutMs));
  if (!BQ_TRY(heartbeat_cloud_sync_run_lease(conn, account, run, generation, timing.unix_now()))) {
    return fail(std::string(kLeaseLostBeforeHeartbeat));
  }

  auto state = std::make_unique<CloudSyncRunLeaseHeartbeat::State>();
  // The state outlives the thread: stop() joins before the state goes.
  HeartbeatLoop loop{state.get(),      std::move(conn), std::string(account),
                     std::string(run), generation,      std::move(timing)};
  try {
    state->thread = std::thread([loop = std::move(loop)]() mutable {
      loop.run();
      loop.conn = db::Connection();
    });
    // Named from here so that the name is in place when spawn returns.
    name_thread(state->thread.native_handle(), kThreadName);
  } catch (const std::system_error& e) {
    return fail(fmt::format("cannot start the lease heartbeat thread: {}", e.what()));
  }
  return CloudSyncRunLeaseHeartbeat(std::move(state));
}

}  // namespace bq::sync::local_state
