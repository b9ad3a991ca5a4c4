// Slot 15: the run's result crosses the host as JSON text; it is parsed,
// settled and written back under one hold of the database lock.
#include "core/services/cloud_sync/host/library_sync_host.h"
#include "core/sync/local_state/settlement/run_settlement.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"

namespace bq::cloud_sync {

Result<std::string> LibrarySyncHost::record_cloud_sync_run_result(
    std::string_view account_key, std::string_view run_id, std::string_view result_json,
    sync::local_state::RunFailureCause failure, int64_t now, bool network_available,
    bool host_available) {
  auto guard = lock_app_database(database_);
  if (!guard) return fail(std::move(guard).error());
  auto parsed = BQ_TRY(sync::records::decode_cloud_sync_run_result(result_json));
  auto settled = BQ_TRY(sync::local_state::settle_cloud_sync_run_in_transaction(
      **guard, account_key, run_id, parsed, failure, now, network_available, host_available));
  return sync::records::encode_cloud_sync_run_result(settled);
}

}  // namespace bq::cloud_sync
