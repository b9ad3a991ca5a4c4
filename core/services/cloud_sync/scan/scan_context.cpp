/*
 * Decides between phases whether a scan may go on, and turns its result and first kept failure
 * into the run's answer. A stop request is tested before the lease, so a cancelled run sends no
 * further heartbeat. With a watcher the lease is only read; without one the check itself renews
 * it.
 */
#include "core/services/cloud_sync/scan/scan_context.h"

#include <limits>

namespace bq::cloud_sync {

Status check_run_continues(const CloudSyncRunContext& context) {
  if (context.host.should_stop_early()) return fail(std::string(sync::local_state::kSyncCancelled));
  return check_run_lease_held(context);
}

Status check_run_lease_held(const CloudSyncRunContext& context) {
  if (context.lease_watcher) {
    if (!context.lease_watcher->lease_held()) {
      return fail(std::string(sync::local_state::kRunLeaseLost));
    }
    return {};
  }
  const int64_t now = context.host.now_unix_seconds();
  const bool held = BQ_TRY(context.host.heartbeat_run_lease(context.account_key, context.run_id,
                                                            now, context.lease_generation));
  if (!held) return fail(std::string(sync::local_state::kRunLeaseLost));
  return {};
}

CloudSyncRunResult new_cloud_run_report() { return sync::records::default_cloud_sync_run_result(); }

CloudSyncRunResult finalize_scan_result(CloudSyncRunResult result) {
  domain::normalize_change_batch(result.content_changes);
  return result;
}

Result<CloudSyncRunResult> finish_scan(CloudSyncRunResult result, FirstFailure& failures) {
  // Normalised before the failure is taken, so a result carried inside an error has the same form
  // as a returned one.
  result = finalize_scan_result(std::move(result));
  if (auto failure = failures.take()) {
    return fail(sync::records::run_sequence_error(std::move(result), std::move(*failure)));
  }
  return result;
}

std::optional<domain::CoreDomainChangeBatch> take_outcome_changes(
    FirstFailure& failures, Result<domain::CoreDomainChangeBatch> outcome) {
  if (outcome) return std::move(*outcome);
  failures.offer(std::move(outcome).error());
  return std::nullopt;
}

int64_t saturating_add(int64_t now, int64_t seconds) {
  // Compares by subtraction because the sum itself could overflow: with now = max - 5 and seconds
  // = 10, now exceeds max - 10 and max is returned.
  if (seconds > 0 && now > std::numeric_limits<int64_t>::max() - seconds) {
    return std::numeric_limits<int64_t>::max();
  }
  return now + seconds;
}

}  // namespace bq::cloud_sync
