/*
 * Holds back requests to a storage account after failures and logs slow or failed transport steps.
 * A client's answers enter through observe_response, which drops the ordinary ones and hands the
 * rest to record_failure; that computes a retry time, raises the block in memory and then stores
 * it in the database. check_not_blocked reads only the block in memory, which
 * open_request_governor fills from the stored state. Transport events take a separate path to the
 * sync log and never change the block.
 */
#include "core/sync/storage/request_governor.h"

#include <atomic>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/db/connection.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/storage/failure_classes.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/error_codes.h"
#include "core/utils/error_record.h"
#include "core/utils/poisoned_mutex.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::storage {
namespace {

// One flag for each thread, so a tolerant scope on one thread leaves failures seen by other
// threads blocking as usual.
thread_local bool tolerant_read_active = false;

constexpr std::string_view kLegacyTransportFile = ".brindlequay-webdav-transport.json";
constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

// The limit is compared with a subtraction because the sum itself could overflow: with b = 5, any
// a above kMaxTime - 5 gives kMaxTime.
int64_t saturating_add(int64_t a, int64_t b) {
  return b > 0 && a > kMaxTime - b ? kMaxTime : a + b;
}

// Raises the value and never lowers it. A failed exchange reloads `current`, so if another thread
// stored a larger time in between, the loop ends and that time stays.
void raise_to(std::atomic<int64_t>& value, int64_t candidate) {
  int64_t current = value.load();
  while (candidate > current && !value.compare_exchange_weak(current, candidate)) {
  }
}

bool is_move(std::string_view method) { return ascii_iequals(method, "move"); }

// Statuses a MOVE answers in the ordinary course (a missing parent, a
// server that refuses to overwrite) rather than as a failure of the store.
bool is_expected_move_status(uint16_t status) {
  return status == 400 || status == 403 || status == 405 || status == 409 || status == 412 ||
         status == 501;
}

struct LogLine {
  std::string_view level;
  std::string_view message;
};

// Decides whether a finished step is worth a log line, and which. An error kind wins over
// everything, even over a 200 whose body failed later. A fast 404 gives no line, a 404 after 6000
// ms a warning about slowness, and a 400 after 6000 ms an error.
std::optional<LogLine> transport_log_line(const TransportEvent& event) {
  static constexpr std::string_view kFailed = "WebDAV transport request failed.";
  static constexpr std::string_view kSlow = "WebDAV remote request was unusually slow.";
  static constexpr std::string_view kError = "WebDAV remote request returned an error.";
  if (event.error_kind) return LogLine{"error", kFailed};
  const bool slow = event.duration_ms >= 5000;
  // An event without a status counts as 0, which is not a failed status, so a slow one still gets
  // the warning.
  const uint16_t status = event.status.value_or(0);
  const bool failed_status = status >= 400;
  if (slow && !failed_status) return LogLine{"warn", kSlow};
  const bool move = is_move(event.method);
  bool alarming = false;
  switch (status) {
    case 401:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
    case 507:
      alarming = true;
      break;
    case 403:
      alarming = !move;
      break;
    default:
      break;
  }
  if (!(slow && failed_status) && !alarming) return std::nullopt;
  // Reached only by slow failures and alarming statuses; an expected status gets here only when it
  // was slow, which is why the message speaks of slowness.
  const bool expected =
      status == 404 || status == 409 || status == 412 || (move && is_expected_move_status(status));
  return expected ? LogLine{"warn", kSlow} : LogLine{"error", kError};
}

class UnrestrictedGovernor final : public CloudRequestGovernor {
 public:
  Status check_not_blocked(std::string_view) override { return {}; }
  void observe_response(std::string_view, uint16_t, std::optional<uint64_t>,
                        const std::optional<std::string>&) override {}
  void record_failure(const domain::CloudRemoteError&) override {}
  void record_transport_event(const TransportEvent&) override {}
};

class DatabaseGovernor final : public CloudRequestGovernor {
 public:
  DatabaseGovernor(std::string account_key, std::filesystem::path legacy_transport_file,
                   db::Connection conn, int64_t blocked_until, GovernorClock clock)
      : account_key_(std::move(account_key)),
        provider_(account_key_.substr(0, account_key_.find(':'))),
        legacy_transport_file_(std::move(legacy_transport_file)),
        db_(std::move(conn)),
        blocked_until_(blocked_until),
        clock_(std::move(clock)) {}

  // Reads an atomic and takes no lock, so a request does not wait for a database write. The block
  // ends at its exact second: with a block until 100, a request at 99 fails and one at 100 passes.
  Status check_not_blocked(std::string_view) override {
    if (now() < blocked_until_.load()) return fail(provider_blocked_error());
    return {};
  }

  void observe_response(std::string_view operation, uint16_t status,
                        std::optional<uint64_t> retry_after_seconds,
                        const std::optional<std::string>& request_id) override {
    if (status < 400) return;
    // A retry time from the server makes even an ordinary status count, so a 404 with a retry time
    // of 30 seconds goes on to record_failure.
    if (!retry_after_seconds) {
      if (status == 404 || status == 409 || status == 412) return;
      if (is_move(operation) && is_expected_move_status(status)) return;
    }
    std::optional<uint64_t> retry_at;
    if (retry_after_seconds) {
      // The header's unsigned seconds are capped before the cast, since a larger value would turn
      // negative as int64_t.
      const auto seconds = static_cast<int64_t>(std::min<uint64_t>(*retry_after_seconds, kMaxTime));
      retry_at = static_cast<uint64_t>(std::max<int64_t>(retry_after_deadline(now(), seconds), 0));
    }
    record_failure(
        remote_error_from_http_status(provider_, status, operation, retry_at, request_id));
  }

  // Failures that concern a single request leave at once. For the others the block is the server's
  // retry time if there is one, else a length by error kind; a kind without a length blocks
  // nothing and stores nothing.
  void record_failure(const domain::CloudRemoteError& original) override {
    if (is_request_scoped_failure(original)) return;
    const int64_t now_secs = now();
    domain::CloudRemoteError error = original;
    // A provider time further off than a day is held to a day, as the
    // headers are.
    if (error.retry_after) {
      const int64_t latest = retry_after_deadline(now_secs, kMaxRetryAfterSeconds);
      error.retry_after = std::min<uint64_t>(*error.retry_after, static_cast<uint64_t>(latest));
    }
    // Recorded under its named class, so that the runs held back by the
    // block say what happened.
    const std::string error_class = failure_class_of(error);
    int64_t candidate = 0;
    if (error.retry_after) {
      candidate = static_cast<int64_t>(*error.retry_after);
    } else {
      // A stalled server stalls the next read too: a stall blocks the
      // account even while the log engine would retry the read itself, so
      // that one stall ends the run's reads at once instead of each
      // waiting out its own.
      const bool tolerant = TolerantReadScope::active() && !is_stalled_transfer(error);
      const auto block = governor_block_seconds(error.kind, tolerant);
      if (!block) return;
      candidate = saturating_add(now_secs, *block);
    }
    // Raised before the lock is taken, so other threads are held back while this one waits for the
    // database, and the block holds in this process even if the mutex is poisoned or the state
    // cannot be read.
    raise_to(blocked_until_, candidate);

    auto guard = db_.lock();
    if (guard.poisoned()) return;
    auto state = local_state::get_provider_runtime_state(*guard, account_key_);
    if (!state) return;
    const int64_t retry = transient_retry_at(account_key_, error, state->throttle_streak, now_secs)
                              .value_or(candidate);
    // A stored block is never shortened: after a block until +300, a failure asking for +50 keeps
    // +300. The memory value is then raised to match.
    const int64_t until = std::max(retry, state->blocked_until.value_or(0));
    raise_to(blocked_until_, until);
    std::optional<int64_t> retry_after;
    if (error.retry_after) retry_after = static_cast<int64_t>(*error.retry_after);
    (void)local_state::record_provider_runtime_error(*guard, account_key_, until, error_class,
                                                     retry_after, now_secs);
  }

  void record_transport_event(const TransportEvent& event) override {
    // Start events leave before the old file is removed and before anything is logged.
    if (event.phase.size() >= 6 && event.phase.ends_with("_start")) return;
    std::error_code ignored;
    // The error code overload does not throw for a file system error, and a file that is already
    // gone is no error.
    std::filesystem::remove(legacy_transport_file_, ignored);
    const auto line = transport_log_line(event);
    if (!line) return;
    nlohmann::ordered_json details;
    details["operation"] = event.operation;
    details["phase"] = event.phase;
    details["method"] = event.method;
    details["pathClass"] = event.path_class;
    details["durationMs"] = event.duration_ms;
    details["status"] = event.status ? nlohmann::ordered_json(*event.status) : nullptr;
    details["errorKind"] = event.error_kind ? nlohmann::ordered_json(*event.error_kind) : nullptr;
    local_state::CloudSyncLogEntry entry;
    entry.run_id = "webdav-transport";
    entry.stage = "webdav_transport";
    entry.level = std::string(line->level);
    entry.message = std::string(line->message);
    entry.details_json = details.dump();
    entry.created_at = now();
    auto guard = db_.lock();
    if (guard.poisoned()) return;
    (void)local_state::append_cloud_sync_log(*guard, std::move(entry));
  }

 private:
  int64_t now() const { return clock_(); }

  // Must stay declared before provider_, which is initialised from it: "webdav:alice" gives
  // "webdav", and a key without a colon gives the whole key.
  const std::string account_key_;
  const std::string provider_;
  const std::filesystem::path legacy_transport_file_;
  // The connection is used only under this mutex, while blocked_until_ is atomic so that it can be
  // read without it.
  PoisonedMutex<db::Connection> db_;
  std::atomic<int64_t> blocked_until_;
  GovernorClock clock_;
};

}  // namespace

Error provider_blocked_error() {
  return with_error_record(
      Error(error_code::kCloudProviderBlocked,
            "requests to the storage are held back after an earlier failure until its retry time"),
      ProviderBlocked{});
}

// Keeps the earlier value, so that closing an inner scope leaves an outer one in force.
TolerantReadScope::TolerantReadScope() : previous_(tolerant_read_active) {
  tolerant_read_active = true;
}
TolerantReadScope::~TolerantReadScope() { tolerant_read_active = previous_; }
bool TolerantReadScope::active() { return tolerant_read_active; }

// One shared instance serves all callers, which is possible because it holds no state.
std::shared_ptr<CloudRequestGovernor> unrestricted_request_governor() {
  static const std::shared_ptr<CloudRequestGovernor> governor =
      std::make_shared<UnrestrictedGovernor>();
  return governor;
}

Result<std::shared_ptr<CloudRequestGovernor>> open_request_governor(
    const std::filesystem::path& data_db, std::string_view account_key) {
  return open_request_governor(data_db, account_key,
                               [] { return static_cast<int64_t>(unix_now_secs()); });
}

Result<std::shared_ptr<CloudRequestGovernor>> open_request_governor(
    const std::filesystem::path& data_db, std::string_view account_key, GovernorClock clock) {
  // Trimmed before the state is read, so that a key with blanks around it finds the same stored
  // block.
  std::string key(trim_unicode_whitespace(account_key));
  db::Connection conn = BQ_TRY(db::Connection::open(data_db));
  // Other connections may be writing to the same database; SQLite then waits up to 5 seconds for
  // the lock before it reports busy.
  BQ_CHECK(conn.set_busy_timeout_ms(5000));
  const auto state = BQ_TRY(local_state::get_provider_runtime_state(conn, key));
  const int64_t now = clock();
  // A stored time that is not after now counts as no block and becomes 0. The clock is read above
  // because it is moved into the governor below.
  const int64_t stored = state.blocked_until.value_or(0);
  return std::make_shared<DatabaseGovernor>(
      std::move(key), data_db.parent_path() / kLegacyTransportFile, std::move(conn),
      stored > now ? stored : 0, std::move(clock));
}

}  // namespace bq::sync::storage
