// The run side of sync intents: a run claims pending intents, and when it
// ends completes them, releases them, or defers them to a later attempt;
// a finished remote check settles the repair intents; finished history is
// pruned. Every change of an intent's status is guarded by the status it
// must still have, so two runs never both hold one intent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"

namespace bq::sync::local_state {

inline constexpr std::string_view kIntentClaimConflict = "cloud_sync_intent_claim_conflict";

// Moves every listed pending intent to running under the run, all or none:
// when another run took one of them first, nothing is claimed and the call
// fails with "cloud_sync_intent_claim_conflict". A user-visible intent
// remembers the first run that picked it up; a waiting reference is dropped.
Result<int64_t> claim_cloud_sync_intents(db::Connection& conn, std::string_view run_id,
                                         std::vector<std::string> intent_ids, int64_t now);

Result<int64_t> complete_run_intents(db::Connection& conn, std::string_view run_id,
                                     std::vector<std::string> intent_ids, int64_t now);
// The run's running intents become pending again, or superseded when a
// newer pending intent of the same coalesce key exists.
Result<int64_t> release_run_intents(db::Connection& conn, std::string_view run_id, int64_t now);
// Puts the run's listed intents (and their pending successors) back no
// earlier than `earliest_at`, with the retry status noted or cleared.
Result<int64_t> defer_running_cloud_sync_intent(db::Connection& conn,
                                                std::vector<std::string> intent_ids,
                                                std::string_view run_id, int64_t earliest_at,
                                                std::optional<std::string_view> retry_status,
                                                int64_t now);
// After a complete remote check: the account's pending repair intents are
// done, intents waiting for a reference are due now, and the visibility
// repair rows are forgotten.
Status settle_remote_repair_intents(db::Connection& conn, std::string_view account_key,
                                    int64_t now);
// Deletes finished intents older than a week, then those after the newest
// 256, each step at most `limit`; intents of a run that still holds its
// lease or has a stored result are kept.
Result<int64_t> prune_cloud_sync_intent_history(db::Connection& conn, std::string_view account_key,
                                                int64_t now, int64_t limit);

}  // namespace bq::sync::local_state
