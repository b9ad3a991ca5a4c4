/*
 * Keeps track of remote objects a run could not read, in rows keyed by account and the SHA-256 of
 * the built path. Each failure sets the object's next attempt, holds the waiting intents back to
 * it and, once the window is over, opens a repair intent whose coalesce key carries the same hash.
 * Escalation flags the row; resolving goes by the hash to release the waiters, complete the repair
 * and delete the row. The receipt checks write nothing and decide whether a verified head proves a
 * repair intent done. No transaction is begun here, so after an error midway the earlier
 * statements stand unless the caller rolls back.
 */
#include "core/sync/local_state/settlement/reference_reconcile.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "core/json/record.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

using records::CloudSyncRecoveryFailureKind;

// Counted from the first failure, not the latest one, so repeated failures cannot stretch it.
constexpr int64_t kVisibilityWindowSeconds = 15;
// Once the window has passed, each attempt waits as long as the object has
// been missing, from a minute up to an hour: an object only its writer can
// store again (a device that is away, or gone) is looked for less and less
// often, rather than every minute for good.
constexpr int64_t kExpiredRetrySeconds = 60;
constexpr int64_t kLongestRetrySeconds = 3600;
// Missing this long, the object is shown as needing attention.
constexpr int64_t kAttentionAfterSeconds = 600;
constexpr std::string_view kHeadsDirectory = "Brindlequay/v3/heads";

std::string_view last_error_of(CloudSyncRecoveryFailureKind kind) {
  switch (kind) {
    case CloudSyncRecoveryFailureKind::ReferenceNotVisible:
      return "referenced_immutable_not_visible";
    case CloudSyncRecoveryFailureKind::ReferenceTemporarilyUnavailable:
      return "referenced_object_unavailable";
    case CloudSyncRecoveryFailureKind::InvalidRemoteData:
      return "remote_integrity_mismatch";
    case CloudSyncRecoveryFailureKind::RepairUnrecoverable:
      return "remote_reference_unrecoverable";
  }
  // Reached only by a value outside the four cases; the row then still gets a text for its
  // last_error.
  return "referenced_immutable_not_visible";
}

// The built path when it is the built directory or lies below it.
bool path_is_under(std::string_view path, std::string_view directory) {
  // Both sides go through the same normalisation before they are compared; a path that cannot be
  // built counts as lying outside.
  auto built = records::build_cloud_path(path);
  auto dir = records::build_cloud_path(directory);
  if (!built || !dir) return false;
  // The test for '/' keeps siblings out: "a/headsman" starts with "a/heads" but is not below it.
  return *built == *dir ||
         (built->size() > dir->size() && built->starts_with(*dir) && (*built)[dir->size()] == '/');
}

// Goes through JSON text and back so that the log entry spells the enum as the JSON record layer
// does.
nlohmann::json enum_json(const auto& value) { return nlohmann::json::parse(json::write(value)); }

}  // namespace

Result<std::string> object_key_hash(std::string_view target_reference) {
  // Two spellings that normalise to the same path share one hash, and so one reconcile row and one
  // repair key.
  return sha256_hex(BQ_TRY(records::build_cloud_path(target_reference)));
}

Result<ReferenceReconcile> reconcile_remote_reference_visibility(
    db::Connection& conn, std::string_view account_key, const std::vector<std::string>& waiting_ids,
    const records::CloudSyncRecoveryFailure& failure, int64_t now) {
  // Built first, so that a reference that is no valid path returns its error before anything is
  // written.
  const std::string path = BQ_TRY(records::build_cloud_path(failure.target_reference));
  const std::string hash = sha256_hex(path);
  const std::string account(account_key);

  // The earlier row is read before the upsert below, because the next attempt depends on the
  // object's age and on how often it has failed.
  auto row = BQ_TRY(conn.prepare(
      "SELECT first_seen_at, attempt_count, deadline_at FROM cloud_sync_visibility_reconcile "
      "WHERE account_key = ?1 AND object_key_hash = ?2"));
  row.bind_all(account, hash);
  // These values stand for a first failure: at 1000 the deadline is 1015 and the next attempt is
  // due at 1002.
  int64_t first_seen = now;
  int64_t deadline = saturating_add(now, kVisibilityWindowSeconds);
  int64_t step = 2;
  if (BQ_TRY(row.step())) {
    first_seen = BQ_TRY(row.integer(0));
    const int64_t attempts = BQ_TRY(row.integer(1));
    // A stored deadline can shorten the window but never push it beyond first_seen plus 15
    // seconds.
    deadline =
        std::min(BQ_TRY(row.integer(2)), saturating_add(first_seen, kVisibilityWindowSeconds));
    // The count is the one before this failure. Failing at 1000, 1002 and 1007 gives steps of 2, 5
    // and 8 seconds, so attempts at 1002, 1007 and 1015, where the window ends.
    step = attempts == 0 ? 2 : attempts == 1 ? 5 : 8;
  }
  // Damaged bytes of this device's own history never mend by waiting: only
  // this device writes them, and its run holds the device's run lock. Its
  // repair is due at once instead of after the window.
  const bool own_damage =
      failure.full_inventory && failure.kind == CloudSyncRecoveryFailureKind::InvalidRemoteData;
  ReferenceReconcile out;
  // The deadline itself already counts as past: a failure at exactly 1015 in the example takes the
  // other branch.
  if (now < deadline && !own_damage) {
    out.next_attempt_at = std::min(saturating_add(now, step), deadline);
  } else {
    // A clock set back behind first_seen counts as missing for no time, which then gives the
    // shortest wait.
    const int64_t missing_for = now > first_seen ? now - first_seen : 0;
    // First seen at 1000, a failure at 1015 waits 60 seconds, one at 1900 waits 900, and one a day
    // later waits 3600.
    out.next_attempt_at = saturating_add(
        now, own_damage ? kExpiredRetrySeconds
                        : std::clamp(missing_for, kExpiredRetrySeconds, kLongestRetrySeconds));
    // Also set for own damage inside the window, since this flag is what opens the repair intent
    // further down.
    out.expired = true;
    out.long_missing = !own_damage && missing_for >= kAttentionAfterSeconds;
  }

  // On conflict first_seen_at and requires_user_action are left out of the update: the age goes on
  // counting from the first failure, and an escalated object stays flagged and is not logged
  // again.
  BQ_CHECK(run_bound(
      conn,
      "INSERT INTO cloud_sync_visibility_reconcile (account_key, object_key_hash, first_seen_at, "
      "attempt_count, next_attempt_at, deadline_at, last_error, updated_at) VALUES (?1, ?2, ?3, "
      "1, ?4, ?5, ?6, ?7) ON CONFLICT(account_key, object_key_hash) DO UPDATE SET attempt_count "
      "= cloud_sync_visibility_reconcile.attempt_count + 1, next_attempt_at = "
      "excluded.next_attempt_at, deadline_at = excluded.deadline_at, last_error = "
      "excluded.last_error, updated_at = excluded.updated_at",
      account, hash, first_seen, out.next_attempt_at, deadline,
      std::string(last_error_of(failure.kind)), now));

  // The set drops blank and repeated ids, so each waiting intent is updated once.
  std::set<std::string> ids;
  for (const std::string& id : waiting_ids) {
    const std::string_view trimmed = trim_unicode_whitespace(id);
    if (!trimmed.empty()) ids.emplace(trimmed);
  }
  for (const std::string& id : ids) {
    // The hash stored under waiting_reference is what resolve_remote_repair later searches for to
    // release the intent. The status condition leaves finished intents alone, and the account
    // condition keeps an id from reaching another account's intent.
    BQ_CHECK(run_bound(conn,
                       "UPDATE cloud_sync_intents SET earliest_at = ?1, updated_at = ?2, "
                       "evidence_json = json_set(evidence_json, '$.waiting_reference', ?4) WHERE "
                       "account_key = ?5 AND id = ?3 AND status IN ('pending','running')",
                       out.next_attempt_at, now, id, hash, account));
  }

  // An unrecoverable object gets its repair even while the window is still open.
  if (failure.kind == CloudSyncRecoveryFailureKind::RepairUnrecoverable || out.expired) {
    // Targeted and full inventory repairs of one object share this key, so the check below finds
    // either kind.
    const std::string coalesce_key = std::string(kRemoteRepairPrefix) + hash;
    // A failure that does not call for a full inventory narrows a pending full repair to the one
    // reference and drops its scan. A running repair keeps its shape.
    if (!failure.full_inventory) {
      BQ_CHECK(run_bound(conn,
                         "UPDATE cloud_sync_intents SET reason = 'targeted_repair', scopes_json = "
                         "json_array('v3_reference'), requires_scan = 0 WHERE account_key = ?1 AND "
                         "coalesce_key = ?2 AND reason = 'full_inventory_repair' AND status = "
                         "'pending'",
                         account, coalesce_key));
    }
    const auto open = BQ_TRY(db::query_optional<bool>(
        conn,
        "SELECT EXISTS(SELECT 1 FROM cloud_sync_intents WHERE account_key=?1 AND coalesce_key=?2 "
        "AND status IN ('pending','running'))",
        &db::Statement::boolean, account, coalesce_key));
    // With a repair already open nothing is added, so an object that fails on every attempt does
    // not pile up repairs.
    if (!open.value_or(false)) {
      LocalChangeIntent repair;
      repair.reason = failure.full_inventory ? "full_inventory_repair" : "targeted_repair";
      repair.scopes = {failure.full_inventory ? "all" : "v3_reference"};
      repair.entity_keys = {path};
      repair.coalesce_key = coalesce_key;
      repair.requires_scan = failure.full_inventory;
      repair.evidence_json =
          nlohmann::json{{"object_key_hash", hash}, {"target_reference", path}}.dump();
      repair.now = now;
      BQ_TRY(build_and_upsert_cloud_sync_intent(conn, account, std::move(repair)));
    }
  }
  return out;
}

Status escalate_remote_reference_recovery(
    db::Connection& conn, std::string_view account_key, std::string_view run_id,
    std::string_view hash, bool terminal,
    const std::optional<domain::CloudFileBackedV3IntegrityFailure>& integrity, int64_t now) {
  // Only a row whose flag is still 0 is changed, so the count tells whether this call is the first
  // to escalate.
  const int64_t changed =
      BQ_TRY(run_counting(conn,
                          "UPDATE cloud_sync_visibility_reconcile SET requires_user_action = 1, "
                          "updated_at = ?3 WHERE account_key = ?1 AND object_key_hash = ?2 AND "
                          "requires_user_action = 0",
                          std::string(account_key), std::string(hash), now));
  // Zero means the row is flagged already or does not exist; either way no log entry is written.
  // Once resolving has deleted the row, a later failure can be escalated and logged anew.
  if (changed == 0) return {};
  nlohmann::json integrity_json = nullptr;
  if (integrity) {
    integrity_json = {
        {"actual_bytes", integrity->actual_bytes},
        {"check", enum_json(integrity->check)},
        {"expected_bytes", integrity->expected_bytes ? nlohmann::json(*integrity->expected_bytes)
                                                     : nlohmann::json(nullptr)},
        {"metadata_bytes", integrity->metadata_bytes},
        {"object_kind", enum_json(integrity->object_kind)},
    };
  }
  CloudSyncLogEntry entry;
  entry.run_id = std::string(run_id);
  entry.stage = "remote_reference_recovery";
  entry.level = "warning";
  entry.message = "An isolated remote reference still needs recovery.";
  entry.details_json = nlohmann::json{
      {"integrity", integrity_json},
      {"reference_hash", std::string(hash)},
      {"terminal_repair",
       terminal}}.dump();
  entry.created_at = now;
  BQ_TRY(append_cloud_sync_log(conn, std::move(entry)));
  return {};
}

Status resolve_remote_repair(db::Connection& conn, std::string_view account_key,
                             std::string_view hash, int64_t now) {
  const std::string account(account_key);
  const std::string key(hash);
  // MIN only ever brings an intent forward: at 2000, one due at 5000 becomes due at 2000, while
  // one due at 1500 keeps its time. The mark is removed so that a later resolve does not touch the
  // intent again.
  BQ_CHECK(run_bound(conn,
                     "UPDATE cloud_sync_intents SET earliest_at = MIN(earliest_at, ?3), "
                     "updated_at = ?3, evidence_json = json_remove(evidence_json, "
                     "'$.waiting_reference') WHERE account_key = ?1 AND status = 'pending' AND "
                     "json_extract(evidence_json, '$.waiting_reference') = ?2",
                     account, key, now));
  // The literal prefix has to stay equal to kRemoteRepairPrefix, or the repairs opened above are
  // no longer found. A running repair is left to the run that claimed it.
  BQ_CHECK(run_bound(conn,
                     "UPDATE cloud_sync_intents SET status = 'completed', updated_at = ?3 WHERE "
                     "account_key = ?1 AND status = 'pending' AND coalesce_key = "
                     "'remote-repair:' || ?2",
                     account, key, now));
  // The attempt count and the attention flag go with the row, so the next failure of this object
  // starts a fresh window.
  return run_bound(conn,
                   "DELETE FROM cloud_sync_visibility_reconcile WHERE account_key = ?1 AND "
                   "object_key_hash = ?2",
                   account, key);
}

// Checks the receipt's form only: no database or remote object is consulted.
bool is_valid_recovery_receipt(const records::CloudSyncRecoveryReceipt& receipt) {
  if (trim_unicode_whitespace(receipt.writer_id).empty()) return false;
  if (trim_unicode_whitespace(receipt.writer_epoch).empty()) return false;
  if (receipt.verified_at < 1) return false;
  // A SHA-256 in hex has 64 digits; both letter cases pass. The unsigned char parameter matters
  // because isxdigit is undefined for negative values.
  if (receipt.verified_head_sha256.size() != 64 ||
      !std::all_of(receipt.verified_head_sha256.begin(), receipt.verified_head_sha256.end(),
                   [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return false;
  }
  return path_is_under(receipt.verified_head_path, kHeadsDirectory);
}

bool recovery_receipt_covers_intent(
    const db::CloudSyncIntentRow& intent,
    const std::optional<records::CloudSyncRecoveryReceipt>& receipt) {
  if (!receipt || !is_valid_recovery_receipt(*receipt)) return false;
  if (intent.reason == "targeted_repair") {
    // An intent without keys is refused here, because all_of over an empty list would answer true
    // and count it as covered.
    if (receipt->kind != records::CloudSyncRecoveryKind::TargetedReference ||
        !receipt->target_reference || intent.entity_keys.empty()) {
      return false;
    }
    return std::all_of(intent.entity_keys.begin(), intent.entity_keys.end(),
                       [&](const std::string& key) {
                         // Only the key is normalised, so the receipt must carry its target in
                         // built form. One key that cannot be built or names another object leaves
                         // the whole intent uncovered.
                         auto built = records::build_cloud_path(key);
                         return built && *built == *receipt->target_reference;
                       });
  }
  if (intent.reason == "full_inventory_repair") {
    // A receipt that names a target vouches for that one object and cannot settle a full repair.
    return receipt->kind == records::CloudSyncRecoveryKind::FullInventory &&
           !receipt->target_reference;
  }
  // Intents with other reasons are never covered by a receipt.
  return false;
}

}  // namespace bq::sync::local_state
