// What synchronisation does next for one account: run a group of due
// intents now, wake up later, wait for the network, the host or the
// provider, or nothing. Deciding first runs the one-time repairs of older
// bookkeeping and puts back intents claimed by a run that died.
#pragma once

#include <cstdint>
#include <string>

#include "core/db/connection.h"
#include "core/sync/records/run_results.h"

namespace bq::sync::local_state {

using records::CloudSyncNextAction;

struct CloudSyncNextActionInput {
  std::string account_key;
  int64_t now = 0;
  bool network_available = true;
  bool host_available = true;
  // For the front end's questions: while a run (of this process or of one
  // that died) holds the account's live lease, due work waits until that
  // lease would be stale instead of starting a run that could only join it.
  // A run's own claim and settlement leave it off: they hold or take the
  // lease themselves.
  bool wait_for_lease_holder = false;
};

// Runs on the caller's connection and inside its transaction when it holds
// one (then every write commits or rolls back with it); without one each
// statement commits by itself. Every database error is returned.
Result<CloudSyncNextAction> repair_legacy_sync_obligations(db::Connection& conn,
                                                           const CloudSyncNextActionInput& input);

}  // namespace bq::sync::local_state
