#include "core/sync/local_state/due_intents/next_action.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/sync/local_state/covers/cover_scheduling.h"
#include "core/sync/local_state/due_intents/legacy_repairs.h"
#include "core/sync/local_state/due_intents/user_requested_run.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/local_state/run_lease.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// A claim this old whose run holds no live lease belongs to a run that died.
constexpr int64_t kStaleClaimSeconds = 120;

Result<bool> has_live_lease(db::Connection& conn, const std::string& account_key, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT EXISTS( SELECT 1 FROM cloud_sync_run_leases WHERE account_key = ?1 AND "
      "heartbeat_at + stale_after > ?2 )"));
  stmt.bind_all(account_key, now);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

// The time the account's lease stops being live, when it is live now.
Result<std::optional<int64_t>> live_lease_expiry(db::Connection& conn,
                                                 const std::string& account_key, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare_cached(
      "SELECT heartbeat_at + stale_after FROM cloud_sync_run_leases WHERE account_key = ?1 AND "
      "heartbeat_at + stale_after > ?2"));
  stmt.bind_all(account_key, now);
  if (!BQ_TRY(stmt.step())) return std::optional<int64_t>();
  return std::optional<int64_t>(BQ_TRY(stmt.integer(0)));
}

// Intents claimed by a run that is gone go back to pending, or are
// superseded when a newer pending intent already carries their key.
// `select` yields the id and coalesce key of each, bound and not yet
// stepped. Returns how many there were.
Result<int64_t> return_claims(db::Connection& conn, const std::string& account_key,
                              db::Statement& select, int64_t now) {
  std::vector<std::pair<std::string, std::string>> stale;
  while (BQ_TRY(select.step())) stale.emplace_back(BQ_TRY(select.text(0)), BQ_TRY(select.text(1)));
  auto successor = BQ_TRY(conn.prepare(
      "SELECT EXISTS( SELECT 1 FROM cloud_sync_intents WHERE account_key = ?1 AND coalesce_key "
      "= ?2 AND status = 'pending' )"));
  auto update =
      BQ_TRY(conn.prepare("UPDATE cloud_sync_intents SET status = ?1, run_id = ?2, updated_at = ?3 "
                          "WHERE id = ?4 AND status = 'running'"));
  for (const auto& [id, coalesce_key] : stale) {
    BQ_CHECK(successor.reset());
    successor.bind_all(account_key, coalesce_key);
    BQ_CHECK(successor.step());
    const bool superseded = BQ_TRY(successor.boolean(0));
    BQ_CHECK(update.reset());
    update.bind_all(superseded ? "superseded" : "pending", std::optional<std::string>(), now, id);
    BQ_CHECK(update.run());
  }
  return static_cast<int64_t>(stale.size());
}

Status recover_stale_claims(db::Connection& conn, const std::string& account_key, int64_t now) {
  if (BQ_TRY(has_live_lease(conn, account_key, now))) return {};
  auto select = BQ_TRY(conn.prepare(
      "SELECT id, coalesce_key FROM cloud_sync_intents WHERE account_key = ?1 AND status = "
      "'running' AND updated_at <= ?2 ORDER BY updated_at ASC, created_at ASC, id ASC"));
  select.bind_all(account_key, saturating_sub(now, kStaleClaimSeconds));
  BQ_TRY(return_claims(conn, account_key, select, now));
  return {};
}

// The time at which the oldest running claim may be taken back: 120 s after
// its last update, and not before the account's lease expires. None when no
// intent is running.
Result<std::optional<int64_t>> claim_recovery_time(db::Connection& conn,
                                                   const std::string& account_key) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT MAX(MIN(updated_at) + ?2, COALESCE(( SELECT heartbeat_at + stale_after FROM "
      "cloud_sync_run_leases WHERE account_key=?1 ), 0)) FROM cloud_sync_intents WHERE "
      "account_key=?1 AND status='running'"));
  stmt.bind_all(account_key, kStaleClaimSeconds);
  BQ_CHECK(stmt.step());
  return stmt.optional_integer(0);
}

// The provider part of a trimmed account key is one of the file-backed
// providers, whose blocks for the user are honoured here.
bool honours_user_action(std::string_view account_key) {
  return is_file_backed_provider_account(account_key);
}

// A refused password or permission is the server's answer, which can
// change while this device holds the same password (the server's account
// or folder mended, a sign-in service back), and so is sync data on the
// server that could not be repaired (its files put back from the server's
// backup): once the failure's pause has passed the server is asked again,
// and a run that gets through ends the wait without anything typed again.
// Refused again, the next pause begins, so the server is asked at most
// twice an hour.
bool asked_again_after_pause(const ProviderRuntimeState& state, int64_t now) {
  if (!state.last_error_class || !state.blocked_until || now < *state.blocked_until) return false;
  return *state.last_error_class == "authentication_failed" ||
         *state.last_error_class == "permission_denied" ||
         *state.last_error_class == "remote_data_unrecoverable";
}

CloudSyncNextAction action(std::string kind, std::optional<int64_t> at,
                           std::optional<std::string> reason) {
  return CloudSyncNextAction{std::move(kind), at, {}, std::move(reason)};
}

}  // namespace

Result<bool> expire_gone_device_run_lease(db::Connection& conn, std::string_view account_key,
                                          std::string_view device_id, int64_t now) {
  const std::string account(trim_unicode_whitespace(account_key));
  const std::string_view device = trim_unicode_whitespace(device_id);
  if (account.empty() || device.empty()) return false;
  return db::under_write_lock(conn, [&]() -> Result<bool> {
    const auto run_id = BQ_TRY(db::query_optional(
        conn,
        "SELECT run_id FROM cloud_sync_run_leases WHERE account_key = ?1 AND holder_device = ?2",
        &db::Statement::text, account, device));
    if (!run_id) return false;
    auto expire = BQ_TRY(
        conn.prepare("UPDATE cloud_sync_run_leases SET heartbeat_at = MIN(heartbeat_at, ?2) WHERE "
                     "account_key = ?1"));
    expire.bind_all(account, saturating_sub(now, kRunLeaseStaleAfterSeconds));
    BQ_CHECK(expire.run());
    auto select = BQ_TRY(conn.prepare(
        "SELECT id, coalesce_key FROM cloud_sync_intents WHERE account_key = ?1 AND status = "
        "'running' AND run_id = ?2 ORDER BY updated_at ASC, created_at ASC, id ASC"));
    select.bind_all(account, *run_id);
    BQ_TRY(return_claims(conn, account, select, now));
    return true;
  });
}

Result<int64_t> release_leaseless_run_claims(db::Connection& conn, std::string_view account_key,
                                             int64_t now) {
  const std::string account(trim_unicode_whitespace(account_key));
  if (account.empty()) return 0;
  return db::under_write_lock(conn, [&]() -> Result<int64_t> {
    if (BQ_TRY(has_live_lease(conn, account, now))) return 0;
    auto select = BQ_TRY(conn.prepare(
        "SELECT i.id, i.coalesce_key FROM cloud_sync_intents i WHERE i.account_key = ?1 AND "
        "i.status = 'running' AND NOT EXISTS(SELECT 1 FROM cloud_sync_run_leases l WHERE "
        "l.account_key = i.account_key AND l.run_id = i.run_id) ORDER BY i.updated_at ASC, "
        "i.created_at ASC, i.id ASC"));
    select.bind(1, account);
    return return_claims(conn, account, select, now);
  });
}

namespace {

Result<CloudSyncNextAction> repair_and_plan(db::Connection& conn,
                                            const CloudSyncNextActionInput& input) {
  const std::string account_key(trim_unicode_whitespace(input.account_key));
  const int64_t now = input.now;

  BQ_CHECK(schedule_cover_transfer(conn, account_key, now));
  BQ_CHECK(repair_legacy_book_sync_obligations(conn, input.account_key, now));
  BQ_CHECK(repair_legacy_obligation_closure(conn, input.account_key, now));
  BQ_CHECK(repair_legacy_unstructured_provider_failure(conn, input.account_key, now));
  BQ_CHECK(recover_stale_claims(conn, account_key, now));
  BQ_CHECK(forget_full_store_user_wait(conn, account_key));
  BQ_CHECK(rebase_intents_written_ahead(conn, account_key, now));

  const std::vector<CloudSyncIntent> pending =
      BQ_TRY(list_pending_cloud_sync_intents(conn, account_key));
  std::optional<int64_t> earliest;
  for (const CloudSyncIntent& intent : pending) {
    earliest = earliest ? std::min(*earliest, intent.earliest_at) : intent.earliest_at;
  }

  int64_t wake_at = 0;
  bool claim_recovery = false;
  if (earliest && *earliest <= now) {
    wake_at = *earliest;
  } else {
    const std::optional<int64_t> recovery = BQ_TRY(claim_recovery_time(conn, account_key));
    if (earliest) {
      wake_at = recovery && *recovery <= *earliest ? *recovery : *earliest;
      claim_recovery = recovery && *recovery == wake_at;
    } else {
      if (!recovery) return action("idle", std::nullopt, std::nullopt);
      wake_at = *recovery;
      claim_recovery = true;
    }
  }

  if (!input.network_available) {
    return action("wait_for_network", std::nullopt, "network_unavailable");
  }
  if (!input.host_available) return action("wait_for_host", std::nullopt, "host_unavailable");

  ProviderRuntimeState state = BQ_TRY(get_provider_runtime_state(conn, account_key));
  // A deferral that left nothing behind to wait for is forgotten.
  if (state.last_error_class == "sync_deferred" && !state.requires_user_action &&
      !state.last_retry_after &&
      (!state.last_failure_json || trim_unicode_whitespace(*state.last_failure_json).empty())) {
    BQ_CHECK(clear_provider_runtime_failure(conn, account_key, now));
    state = BQ_TRY(get_provider_runtime_state(conn, account_key));
  }
  if (state.requires_user_action && honours_user_action(account_key) &&
      !asked_again_after_pause(state, now)) {
    return action("wait_for_provider", std::nullopt,
                  state.last_error_class.value_or("user_action_required"));
  }
  if (state.blocked_until && now < *state.blocked_until) {
    std::optional<std::string> reason;
    // A transient failure waits a moment before the retry; one the user
    // can tell apart (a stall, no answer, a web page) keeps its name, so
    // the runs held back say what happened.
    if (state.last_error_class) {
      reason = storage::is_transient_cloud_error(*state.last_error_class) &&
                       !storage::is_named_failure_class(*state.last_error_class)
                   ? std::string("transient_retry_pending")
                   : *state.last_error_class;
    }
    return action("wait_for_provider", state.blocked_until, std::move(reason));
  }

  if (!pending.empty() && wake_at <= now && input.wait_for_lease_holder) {
    if (auto expiry = BQ_TRY(live_lease_expiry(conn, account_key, now))) {
      return action("wake_at", *expiry, "run_lease_held");
    }
  }
  if (!pending.empty() && wake_at <= now) {
    std::vector<const CloudSyncIntent*> due;
    for (const CloudSyncIntent& intent : pending) {
      if (intent.earliest_at <= now) due.push_back(&intent);
    }
    std::stable_sort(due.begin(), due.end(), [](const auto* left, const auto* right) {
      return compare_cloud_sync_intents(*left, *right);
    });
    const std::string group = canonical_intent_coalesce_key(*due.front());
    CloudSyncNextAction run = action("run_now", now, "intent_due");
    run.intent_ids.push_back(due.front()->id);
    for (size_t i = 1; i < due.size(); ++i) {
      if (canonical_intent_coalesce_key(*due[i]) == group) run.intent_ids.push_back(due[i]->id);
    }
    return run;
  }
  return action("wake_at", std::max(wake_at, saturating_add(now, 1)),
                claim_recovery ? "claim_recovery" : "coalescing");
}

}  // namespace

Result<CloudSyncNextAction> repair_legacy_sync_obligations(db::Connection& conn,
                                                           const CloudSyncNextActionInput& input) {
  // The repairs read, then write what they found missing, and the plan
  // reads the rows they wrote: all of it under the write lock.
  return db::under_write_lock(conn, [&] { return repair_and_plan(conn, input); });
}

}  // namespace bq::sync::local_state
