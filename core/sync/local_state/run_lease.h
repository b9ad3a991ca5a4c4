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

struct CloudSyncRunLease {
  std::string account_key;
  std::string run_id;
  int64_t generation = 0;
  int64_t acquired_at = 0;
  int64_t heartbeat_at = 0;
};

// Takes the account's lease for the run: a new lease has generation 1; the
// same run refreshes its own; another run's lease is taken over, with the
// next generation, only once its heartbeat is `stale_after` seconds old.
// Otherwise fails with "cloud_sync_run_lease_contention".
Result<CloudSyncRunLease> acquire_cloud_sync_run_lease(db::Connection& conn,
                                                       std::string_view account_key,
                                                       std::string_view run_id, int64_t now);

// Moves the heartbeat forward (never back); false when the lease was
// released or taken over.
Result<bool> heartbeat_cloud_sync_run_lease(db::Connection& conn, std::string_view account_key,
                                            std::string_view run_id, int64_t generation,
                                            int64_t now);

// Gives the lease back when the run still holds that generation.
Status release_cloud_sync_run_lease(db::Connection& conn, std::string_view account_key,
                                    std::string_view run_id, int64_t generation);

// Whether the lease is still held, as the heartbeat beside a run last saw
// it; the heartbeat marks it lost, the run only reads it.
class LeaseHeartbeatHandle {
 public:
  bool lease_held() const { return held_.load(std::memory_order_acquire); }
  void mark_lost() { held_.store(false, std::memory_order_release); }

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
