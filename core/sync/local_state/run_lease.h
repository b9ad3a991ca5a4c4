// The run lease: at most one synchronisation run works on an account at a
// time. Taking, keeping and giving back the lease are each one statement, so
// two runs racing on separate connections can never both hold it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::local_state {

inline constexpr int64_t kRunLeaseStaleAfterSeconds = 120;
inline constexpr std::string_view kRunLeaseContention = "cloud_sync_run_lease_contention";
inline constexpr std::string_view kRunLeaseAccountKeyRequired = "account_key is required";
inline constexpr std::string_view kRunLeaseRunIdRequired = "run_id is required";

// The outcome of an acquire. `acquired`: the lease is the caller's, with the
// generation the row now carries. `held`: another run holds a fresh lease;
// `run_id` and `generation` are the holder's, so the caller can join it.
struct RunLeaseAcquisition {
  enum class Kind { acquired, held };
  Kind kind = Kind::acquired;
  std::string run_id;
  int64_t generation = 0;

  bool acquired() const { return kind == Kind::acquired; }
  bool held() const { return kind == Kind::held; }
  bool operator==(const RunLeaseAcquisition&) const = default;
};

// Takes the account's lease for the run: a new lease has generation 1; the
// same run renews its own (acquired time and generation kept); another run's
// lease is taken over, with the next generation, once its heartbeat is 120
// seconds old. A fresh lease of another run answers `held`. Fails with
// "account_key is required" / "run_id is required" on empty (trimmed) input
// and "cloud_sync_run_lease_contention" when the row vanished between the
// two statements four times in a row.
//
// `locked_device` is given by a run that holds its device's run lock
// (DeviceRunLock) for as long as it holds the lease: the lease records
// that device as its holder, so that a later run of the device that finds
// the lock free knows this run is gone (expire_gone_device_run_lease).
Result<RunLeaseAcquisition> acquire_cloud_sync_run_lease(
    db::Connection& conn, std::string_view account_key, std::string_view run_id, int64_t now,
    std::optional<std::string_view> locked_device = std::nullopt);

// Moves the heartbeat forward (never back); false when the lease was
// released or taken over.
Result<bool> heartbeat_cloud_sync_run_lease(db::Connection& conn, std::string_view account_key,
                                            std::string_view run_id, int64_t generation,
                                            int64_t now);

// Gives the lease back when the run still holds that generation: true when
// the row was deleted, false when none matched.
Result<bool> release_cloud_sync_run_lease(db::Connection& conn, std::string_view account_key,
                                          std::string_view run_id, int64_t generation);

// Whether the lease is still held, as the heartbeat beside a run last saw
// it; the heartbeat marks it lost, the run only reads it.
class LeaseHeartbeatHandle {
 public:
  bool lease_held() const { return held_.load(); }
  void mark_lost() { held_.store(false); }

 private:
  std::atomic<bool> held_{true};
};

// The host operations the lease check needs.
class RunLeaseHost {
 public:
  virtual ~RunLeaseHost() = default;
  virtual bool cancellation_requested() = 0;
  virtual int64_t now() = 0;
  virtual Result<bool> heartbeat_run_lease(std::string_view account_key, std::string_view run_id,
                                           int64_t generation, int64_t now) = 0;
};

inline constexpr std::string_view kSyncCancelled = "cloud_sync_cancelled";
inline constexpr std::string_view kRunLeaseLost = "cloud sync run lease was lost";

// Called at each phase boundary of a run: fails with "cloud_sync_cancelled"
// or "cloud sync run lease was lost", or with the heartbeat's own error.
Status check_run_lease(RunLeaseHost& host, const LeaseHeartbeatHandle* heartbeat,
                       std::string_view account_key, std::string_view run_id, int64_t generation);

}  // namespace bq::sync::local_state
