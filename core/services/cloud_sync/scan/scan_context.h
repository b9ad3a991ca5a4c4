// The pieces every form of the scan run shares: the run context with its
// continue check between phases, the slot that keeps a run's first
// failure, and the fresh and finished forms of a run's result (a finished
// one with a kept failure goes back as the failure carrying it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain/change_batch.h"
#include "core/services/cloud_sync/host/sync_host.h"
#include "core/sync/local_state/run_lease.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

using sync::records::CloudSyncRunResult;

// What a scan needs to know about the run it belongs to. Without a lease
// watcher the scan moves the lease forward itself at every check.
struct CloudSyncRunContext {
  CloudSyncHost& host;
  std::string account_key;
  std::string run_id;
  int64_t lease_generation = 0;
  // The heartbeat thread's view of the lease; null when there is none.
  const sync::local_state::LeaseHeartbeatHandle* lease_watcher = nullptr;
};

// Ends the scan with "cloud_sync_cancelled" when the host asks to stop, and
// with "cloud sync run lease was lost" (or the heartbeat's own error) when
// the lease is no longer this run's.
Status check_run_continues(const CloudSyncRunContext& context);
// The lease half of the check alone.
Status check_run_lease_held(const CloudSyncRunContext& context);

// Keeps the first error of the phases that may fail without ending the run;
// later ones are dropped. A host step that does not exist yet
// (host_step_not_available) did nothing and is no failure of the run.
class FirstFailure {
 public:
  void offer(Error error) {
    if (error.code == kHostStepNotAvailableCode) return;
    if (!error_) error_ = std::move(error);
  }
  void offer(const Status& status) {
    if (!status) offer(status.error());
  }
  bool empty() const { return !error_.has_value(); }
  const std::optional<Error>& error() const { return error_; }
  std::optional<Error> take() { return std::exchange(error_, std::nullopt); }

 private:
  std::optional<Error> error_;
};

// "completed", an empty upload, a new empty change batch, nothing else.
CloudSyncRunResult new_cloud_run_report();
// Normalises the result's change batch (a blank change id gets a new uuid).
CloudSyncRunResult finalize_scan_result(CloudSyncRunResult result);
// The result alone, or the failure carrying it when one was kept.
Result<CloudSyncRunResult> finish_scan(CloudSyncRunResult result, FirstFailure& failures);

// The change batch of a phase that answers with one: its own on success;
// on failure the error goes to `failures` and nothing is yielded.
std::optional<domain::CoreDomainChangeBatch> take_outcome_changes(
    FirstFailure& failures, Result<domain::CoreDomainChangeBatch> outcome);

// now + seconds, held at the largest value instead of overflowing.
int64_t saturating_add(int64_t now, int64_t seconds);

}  // namespace bq::cloud_sync
