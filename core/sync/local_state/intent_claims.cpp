/*
 * Moves rows of cloud_sync_intents through their statuses. A run claims pending intents under its
 * run_id, then completes them, releases them or defers them, and those later steps touch only
 * intents still running under that same run_id. An intent going back to pending becomes superseded
 * if another pending one already has its account and coalesce key. Only the claim opens a scope of
 * its own; the other functions run their statements one after another, so a failure midway keeps
 * earlier changes unless the caller holds a transaction. Finished rows are finally removed by the
 * pruning.
 */
#include "core/sync/local_state/intent_claims.h"

#include <fmt/format.h>

#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/claim_scope.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// Subtracted from now to get the cut-off for old finished intents, so it is in the same unit as
// updated_at.
constexpr int64_t kFinishedIntentMaxAge = 604800;
// How many finished intents of an account, newest first, are exempt from the second pruning pass.
constexpr int64_t kFinishedIntentsKept = 256;

// Whether a pending intent holds the same account and coalesce key as the
// intent of the statement being run.
constexpr std::string_view kHasPendingSuccessor =
    "EXISTS(SELECT 1 FROM cloud_sync_intents p WHERE p.account_key = "
    "cloud_sync_intents.account_key AND p.coalesce_key = cloud_sync_intents.coalesce_key "
    "AND p.status = 'pending')";

}  // namespace

// All or nothing: either every listed intent changes from pending to running or none does. The
// claim is compared with the normalized list, since an id listed twice could be claimed only once.
Result<int64_t> claim_cloud_sync_intents(db::Connection& conn, std::string_view run_id,
                                         std::vector<std::string> intent_ids, int64_t now) {
  intent_ids = normalize_intent_key_set(std::move(intent_ids));
  auto scope = BQ_TRY(ClaimScope::begin(conn, "claim_cloud_sync_intents"));
  // The first CASE branch stamps run_id as activity_first_run_id only where none is set, so a
  // later claim keeps the first run's id. Both rewriting branches drop waiting_reference, and
  // other evidence stays as it is. json_valid is tested first because the JSON functions raise an
  // error on malformed text.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_intents SET status = 'running', run_id = ?1, updated_at = ?2, "
      "evidence_json = CASE WHEN reason IN ('manual', 'enabled', 'retry', "
      "'full_inventory_repair', 'data_restore') AND json_valid(evidence_json) "
      "AND json_type(evidence_json) = 'object' "
      "AND json_extract(evidence_json, '$.activity_first_run_id') IS NULL "
      "THEN json_set(json_remove(evidence_json, '$.waiting_reference'), "
      "'$.activity_first_run_id', ?1) "
      "WHEN json_valid(evidence_json) "
      "AND json_extract(evidence_json, '$.waiting_reference') IS NOT NULL "
      "THEN json_remove(evidence_json, '$.waiting_reference') ELSE evidence_json END "
      "WHERE id = ?3 AND status = 'pending'"));
  int64_t claimed = 0;
  for (const std::string& id : intent_ids) {
    // A statement that has run must be reset before SQLite accepts new bindings for it.
    BQ_CHECK(stmt.reset());
    stmt.bind_all(trim_unicode_whitespace(run_id), now, id);
    BQ_CHECK(stmt.run());
    claimed += conn.changes();
  }
  // With three ids of which one is already running, claimed is 2, so the two updates are rolled
  // back and the caller gets a conflict.
  if (claimed != static_cast<int64_t>(intent_ids.size())) {
    BQ_CHECK(scope.rollback());
    return fail(Error(std::string(kIntentClaimConflict), std::string(kIntentClaimConflict)));
  }
  BQ_CHECK(scope.commit());
  return claimed;
}

// Unlike the claim, an id that is not running under this run is skipped and merely missing from
// the count. The run_id stays on the row, where the pruning later looks it up.
Result<int64_t> complete_run_intents(db::Connection& conn, std::string_view run_id,
                                     std::vector<std::string> intent_ids, int64_t now) {
  intent_ids = normalize_intent_key_set(std::move(intent_ids));
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE cloud_sync_intents SET status = 'completed', updated_at = ?3 "
                          "WHERE id = ?1 AND run_id = ?2 AND status = 'running'"));
  int64_t changed = 0;
  for (const std::string& id : intent_ids) {
    BQ_CHECK(stmt.reset());
    stmt.bind_all(id, trim_unicode_whitespace(run_id), now);
    BQ_CHECK(stmt.run());
    changed += conn.changes();
  }
  return changed;
}

// Intents are released oldest first, so of two running ones with the same key and no pending one,
// the older becomes pending and the newer superseded. Both are counted.
Result<int64_t> release_run_intents(db::Connection& conn, std::string_view run_id, int64_t now) {
  auto running = BQ_TRY(
      conn.prepare("SELECT id FROM cloud_sync_intents WHERE run_id = ?1 AND status = 'running' "
                   "ORDER BY created_at, id"));
  running.bind(1, trim_unicode_whitespace(run_id));
  // The ids are collected first so that the query is not stepping through rows while they are
  // being changed.
  std::vector<std::string> ids;
  while (BQ_TRY(running.step())) ids.push_back(BQ_TRY(running.text(0)));
  // One row at a time: a row released to pending is the successor that the
  // next row of the same coalesce key must see.
  auto release = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE cloud_sync_intents SET status = CASE WHEN {} THEN 'superseded' ELSE 'pending' END, "
      "run_id = NULL, updated_at = ?2 WHERE id = ?1 AND status = 'running'",
      kHasPendingSuccessor)));
  int64_t changed = 0;
  for (const std::string& id : ids) {
    BQ_CHECK(release.reset());
    release.bind_all(id, now);
    BQ_CHECK(release.run());
    changed += conn.changes();
  }
  return changed;
}

Result<int64_t> defer_running_cloud_sync_intent(db::Connection& conn,
                                                std::vector<std::string> intent_ids,
                                                std::string_view run_id, int64_t earliest_at,
                                                std::optional<std::string_view> retry_status,
                                                int64_t now) {
  intent_ids = normalize_intent_key_set(std::move(intent_ids));
  // Finds the intent only while it runs under this run; any other id is skipped without an error
  // and not counted.
  auto find =
      BQ_TRY(conn.prepare("SELECT account_key, coalesce_key FROM cloud_sync_intents WHERE id = ?1 "
                          "AND status = 'running' AND run_id = ?2"));
  // Updates the intent together with pending rows of the same key, so a successor inherits the
  // delay and the retry status when the intent is superseded. MAX only ever postpones: 150
  // requested turns 100 into 150 but leaves 200. The check for status "running" comes before the
  // successor test because a pending row would find itself. A null retry status removes the stored
  // one.
  auto defer = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE cloud_sync_intents SET earliest_at = MAX(earliest_at, ?4), "
      "evidence_json = CASE WHEN NOT json_valid(evidence_json) THEN evidence_json "
      "WHEN ?5 IS NULL THEN json_remove(evidence_json, '$.retry_status') "
      "ELSE json_set(evidence_json, '$.retry_status', ?5) END, "
      "status = CASE WHEN status = 'running' AND {} THEN 'superseded' "
      "WHEN status = 'running' THEN 'pending' ELSE status END, "
      "run_id = NULL, updated_at = ?6 "
      "WHERE id = ?1 OR (account_key = ?2 AND coalesce_key = ?3 AND status = 'pending')",
      kHasPendingSuccessor)));
  int64_t deferred = 0;
  for (const std::string& id : intent_ids) {
    BQ_CHECK(find.reset());
    find.bind_all(id, trim_unicode_whitespace(run_id));
    if (!BQ_TRY(find.step())) continue;
    const std::string account = BQ_TRY(find.text(0));
    const std::string coalesce = BQ_TRY(find.text(1));
    BQ_CHECK(defer.reset());
    defer.bind_all(id, account, coalesce, earliest_at, retry_status, now);
    BQ_CHECK(defer.run());
    // Counts intents rather than changed rows, since one update can also touch a pending
    // successor.
    ++deferred;
  }
  return deferred;
}

Status settle_remote_repair_intents(db::Connection& conn, std::string_view account_key,
                                    int64_t now) {
  // Runs first, so the repair intents are already completed when the next statement looks for
  // pending ones.
  BQ_CHECK(run_bound(conn,
                     "UPDATE cloud_sync_intents SET status = 'completed', updated_at = ?2 "
                     "WHERE account_key = ?1 AND status = 'pending' "
                     "AND coalesce_key LIKE 'remote-repair:%'",
                     account_key, now));
  // Intents waiting on a reference become due now at the latest, as MIN leaves an earlier time
  // alone. json_type returns SQL NULL only for an absent key, so a waiting_reference holding a
  // JSON null is removed as well.
  BQ_CHECK(run_bound(conn,
                     "UPDATE cloud_sync_intents SET earliest_at = MIN(earliest_at, ?2), "
                     "evidence_json = json_remove(evidence_json, '$.waiting_reference'), "
                     "updated_at = ?2 WHERE account_key = ?1 AND status = 'pending' "
                     "AND json_valid(evidence_json) "
                     "AND json_type(evidence_json, '$.waiting_reference') IS NOT NULL",
                     account_key, now));
  return run_bound(conn, "DELETE FROM cloud_sync_visibility_reconcile WHERE account_key = ?1",
                   account_key);
}

// Two passes, first by age and then by number, each deleting at most limit rows, so one call can
// remove up to twice the limit. Pending and running intents are never touched.
Result<int64_t> prune_cloud_sync_intent_history(db::Connection& conn, std::string_view account_key,
                                                int64_t now, int64_t limit) {
  constexpr std::string_view kFinished =
      "i.account_key = ?1 AND i.status IN ('completed', 'superseded')";
  // Spares an intent while its run has a live lease or a stored result. With a heartbeat at 100
  // and stale_after 30, the lease is live at 129 but no longer at 130. Rows whose run_id was
  // cleared by a release or deferral are not spared.
  constexpr std::string_view kSpared =
      "(i.run_id IS NOT NULL AND (EXISTS(SELECT 1 FROM cloud_sync_run_leases l "
      "WHERE l.account_key = i.account_key AND l.run_id = i.run_id "
      "AND l.heartbeat_at + l.stale_after > ?2) OR EXISTS(SELECT 1 FROM cloud_sync_run_results r "
      "WHERE r.account_key = i.account_key AND r.run_id = i.run_id)))";
  const std::string account(trim_unicode_whitespace(account_key));
  auto old = BQ_TRY(conn.prepare(fmt::format(
      "DELETE FROM cloud_sync_intents WHERE id IN (SELECT i.id FROM cloud_sync_intents i "
      "WHERE {} AND i.updated_at < ?4 AND NOT {} ORDER BY i.updated_at DESC, i.id DESC "
      "LIMIT ?3)",
      kFinished, kSpared)));
  // The saturating subtraction keeps the cut-off from wrapping round for a very small now.
  old.bind_all(account, now, limit, saturating_sub(now, kFinishedIntentMaxAge));
  BQ_CHECK(old.run());
  // Must be read before the second delete runs, which replaces the connection's change count.
  int64_t deleted = conn.changes();
  // The inner query ranks all finished intents, spared ones included, and skips the newest 256;
  // spared rows thus use up places but are not deleted. SQLite needs a LIMIT before OFFSET, and -1
  // means none. With 300 finished, none spared and a limit of 10, 44 lie beyond and the 10 newest
  // of those go.
  auto beyond = BQ_TRY(conn.prepare(fmt::format(
      "DELETE FROM cloud_sync_intents WHERE id IN (SELECT i.id FROM cloud_sync_intents i "
      "WHERE {0} AND NOT {1} AND i.id IN (SELECT i.id FROM cloud_sync_intents i WHERE {0} "
      "ORDER BY i.updated_at DESC, i.id DESC LIMIT -1 OFFSET ?4) "
      "ORDER BY i.updated_at DESC, i.id DESC LIMIT ?3)",
      kFinished, kSpared)));
  beyond.bind_all(account, now, limit, kFinishedIntentsKept);
  BQ_CHECK(beyond.run());
  deleted += conn.changes();
  return deleted;
}

}  // namespace bq::sync::local_state
