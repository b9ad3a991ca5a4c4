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

// For a caller that holds this device's run lock (DeviceRunLock): a lease
// of the account whose holder is `device_id` belongs to a run that is gone,
// since a live one would still hold the lock. Its heartbeat is set back to
// the stale bound, so the next acquire takes it over at once with the next
// generation (and releases what the dead run was sending, as for any stale
// lease), and the intents that run claimed are pending again (or
// superseded). Leases of other devices, and of runs that held no lock,
// keep the 120-second rule. True when such a lease was found.
Result<bool> expire_gone_device_run_lease(db::Connection& conn, std::string_view account_key,
                                          std::string_view device_id, int64_t now);

// For a caller that holds this device's run lock: intents still running
// under a run that holds no lease at all were claimed by a run that died
// before it took its lease (a live run of this device would still hold the
// lock). They are pending again (or superseded) at once, unless the
// account's lease is live (another device's run, which keeps the 120-second
// rule). Returns how many were given back.
Result<int64_t> release_leaseless_run_claims(db::Connection& conn, std::string_view account_key,
                                             int64_t now);

// Runs on the caller's connection and inside its transaction when it holds
// one (then every write commits or rolls back with it); without one each
// statement commits by itself. Every database error is returned.
Result<CloudSyncNextAction> repair_legacy_sync_obligations(db::Connection& conn,
                                                           const CloudSyncNextActionInput& input);

}  // namespace bq::sync::local_state
