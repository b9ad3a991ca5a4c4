// A due run's claim: the next-action decision and, when it says "run_now",
// the move of its intents to 'running' under a new run id, all in one
// transaction so that a failed claim leaves no trace.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/sync/local_state/due_intents/next_action.h"

namespace bq::sync::local_state {

inline constexpr std::string_view kIntentSelectionStale = "cloud_sync_intent_selection_stale";

struct CloudSyncIntentClaim {
  CloudSyncNextAction next_action;
  // In the order of the next action's ids; empty when nothing was claimed.
  std::vector<std::string> intent_ids;
  std::optional<std::string> run_id;
  // The reason of the primary intent, as stored.
  std::optional<std::string> reason;
  std::optional<std::string> focus_entity_key;
  bool requires_scan = false;
};

// Fails with "cloud_sync_intent_selection_stale" when a chosen intent is no
// longer pending and "cloud_sync_intent_claim_conflict" when another
// connection took one meanwhile; nothing is changed then.
Result<CloudSyncIntentClaim> claim_due_cloud_sync_intents(db::Connection& conn,
                                                          const CloudSyncNextActionInput& input);

}  // namespace bq::sync::local_state
