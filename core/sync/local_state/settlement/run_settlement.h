// Settlement of a finished synchronisation run: decides which claimed intents
// are provably done, defers or releases the others, records provider
// failures and remote-reference problems, schedules follow-up intents and
// completes the result with the local overview, provider identity, pending
// intents and next action.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

using records::CloudSyncRunResult;

// The two reads of a settlement that belong to the synchronisation service
// above this layer: the local overview counts and the account's next action
// (after its one-time repairs). A read left unset leaves its field of the
// result as the run gave it.
struct SettlementReads {
  std::function<Result<records::CloudSyncOverview>(db::Connection&)> overview_counts;
  std::function<Result<records::CloudSyncNextAction>(
      db::Connection&, std::string_view account_key, int64_t now, bool network_available,
      bool host_available)>
      next_action;
};

// Settles `result` on an open transaction of `conn`; never commits.
Result<CloudSyncRunResult> settle_cloud_sync_run(db::Connection& conn, std::string_view account_key,
                                                 std::string_view run_id, CloudSyncRunResult result,
                                                 const std::optional<std::string>& error_text,
                                                 int64_t now, bool network_available,
                                                 bool host_available,
                                                 const SettlementReads& reads = {});

// Begins a transaction of the connection's default kind, settles and
// commits. A failed settlement rolls everything back; a failed commit is the
// error and the settled result is discarded.
Result<CloudSyncRunResult> settle_cloud_sync_run_in_transaction(
    db::Connection& conn, std::string_view account_key, std::string_view run_id,
    const CloudSyncRunResult& result, std::optional<std::string> error_text, int64_t now,
    bool network_available, bool host_available, const SettlementReads& reads = {});

}  // namespace bq::sync::local_state
