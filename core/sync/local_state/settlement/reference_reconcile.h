// Remote references a run could not read: one reconcile row per remote
// object holds the short visibility window (an object written elsewhere may
// become visible a few seconds later), the intents that wait for it, and the
// escalation to a repair intent once the window has passed or the object
// cannot be repaired. A verified remote head resolves it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/sync/records/status.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

inline constexpr std::string_view kRemoteRepairPrefix = "remote-repair:";

// The lowercase hex SHA-256 of the normalised remote path.
Result<std::string> object_key_hash(std::string_view target_reference);

struct ReferenceReconcile {
  int64_t next_attempt_at = 0;
  bool expired = false;
  // Missing for long past the window: to be shown as needing attention.
  bool long_missing = false;
};

// Records one more failure of the object, holds the waiting intents back to
// the next attempt, and records a repair intent for an expired or
// unrecoverable object, or at once for damaged bytes of the own history,
// unless one is pending or running. Past the window, the attempts come
// further apart the longer the object is missing (a minute to an hour).
Result<ReferenceReconcile> reconcile_remote_reference_visibility(
    db::Connection& conn, std::string_view account_key, const std::vector<std::string>& waiting_ids,
    const records::CloudSyncRecoveryFailure& failure, int64_t now);

// Flags the object's reconcile row as needing recovery and logs that once.
Status escalate_remote_reference_recovery(
    db::Connection& conn, std::string_view account_key, std::string_view run_id,
    std::string_view hash, bool terminal,
    const std::optional<domain::CloudFileBackedV3IntegrityFailure>& integrity, int64_t now);

// Makes the object's waiting intents due, completes its pending repair
// intent and forgets its reconcile row.
Status resolve_remote_repair(db::Connection& conn, std::string_view account_key,
                             std::string_view hash, int64_t now);

bool is_valid_recovery_receipt(const records::CloudSyncRecoveryReceipt& receipt);
bool recovery_receipt_covers_intent(
    const db::CloudSyncIntentRow& intent,
    const std::optional<records::CloudSyncRecoveryReceipt>& receipt);

}  // namespace bq::sync::local_state
