// Settlement of a finished synchronisation run: decides which claimed intents
// are provably done, defers or releases the others, records provider
// failures and remote-reference problems, schedules follow-up intents and
// completes the result with the local overview, provider identity, pending
// intents and next action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

using records::CloudSyncRunResult;

// Settles `result` on an open transaction of `conn`; never commits.
Result<CloudSyncRunResult> settle_cloud_sync_run(db::Connection& conn, std::string_view account_key,
                                                 std::string_view run_id, CloudSyncRunResult result,
                                                 RunFailureCause failure, int64_t now,
                                                 bool network_available, bool host_available);

// Begins a transaction of the connection's default kind, settles and
// commits. A failed settlement rolls everything back; a failed commit is the
// error and the settled result is discarded.
Result<CloudSyncRunResult> settle_cloud_sync_run_in_transaction(
    db::Connection& conn, std::string_view account_key, std::string_view run_id,
    const CloudSyncRunResult& result, RunFailureCause failure, int64_t now, bool network_available,
    bool host_available);

}  // namespace bq::sync::local_state
