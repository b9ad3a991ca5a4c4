/*
 * Turns what a finished run still needs into intents with a due time. Each function works out that
 * time and hands it to one helper, which upserts an intent whose coalesce key and reason are the
 * same text. The head check, the reconcile wake-up and both transfer continuations use one key and
 * the scope "all", while the settling of submitted uploads has its own key and the scope
 * "catalog". Order matters on the shared key, because the head check overwrites the due time of
 * the row it gets back.
 */
#include "core/sync/local_state/settlement/follow_up_intents.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/saturating_time.h"

namespace bq::sync::local_state {

namespace {

constexpr std::string_view kHeadCheckKey = "background_head_check";

Result<CloudSyncIntent> record_follow_up(db::Connection& conn, std::string_view account_key,
                                         std::string_view key, std::string_view scope,
                                         std::string evidence, int64_t due_at, int64_t now) {
  CloudSyncIntentRequest request;
  request.account_key = std::string(account_key);
  request.scopes = {std::string(scope)};
  request.earliest_at = due_at;
  request.coalesce_key = std::string(key);
  request.reason = std::string(key);
  request.evidence_json = std::move(evidence);
  return upsert_cloud_sync_intent(conn, request, now);
}

}  // namespace

Status schedule_submitted_settle_intent(db::Connection& conn, std::string_view account_key,
                                        const records::CloudSyncRunResult& result, int64_t now) {
  if (result.submitted_count <= 0) return {};
  // A settle time already past is raised to now: at 100, a stored 90 gives 100, 140 stays, and
  // none gives 103.
  const int64_t due_at =
      result.next_settle_at ? std::max(*result.next_settle_at, now) : saturating_add(now, 3);
  BQ_TRY(record_follow_up(conn, account_key, "submitted_settle", "catalog",
                          nlohmann::json{{"submitted_count", result.submitted_count}}.dump(),
                          due_at, now));
  return {};
}

Status schedule_background_head_check(db::Connection& conn, std::string_view account_key,
                                      CloudSyncBudgetLevel level, int64_t now) {
  const int64_t due_at = saturating_add(now, head_check_delay_seconds(level));
  const CloudSyncIntent row =
      BQ_TRY(record_follow_up(conn, account_key, kHeadCheckKey, "all", "{}", due_at, now));
  // The upsert may have merged into a row with another time, so the head-check time is written
  // over it. A continuation scheduled before this call loses its earlier time. The status
  // condition leaves a row alone that is no longer pending.
  return run_bound(conn,
                   "UPDATE cloud_sync_intents SET earliest_at = ?1, updated_at = ?2 WHERE id = ?3 "
                   "AND status = 'pending'",
                   due_at, now, row.id);
}

Status schedule_reconcile_wake_up(db::Connection& conn, std::string_view account_key,
                                  int64_t due_at, int64_t now) {
  BQ_TRY(record_follow_up(conn, account_key, kHeadCheckKey, "all", "{}", due_at, now));
  return {};
}

Status schedule_upload_continuation(db::Connection& conn, std::string_view account_key,
                                    int64_t now) {
  // One second ahead, so the next run follows almost directly. The evidence tells this row from a
  // plain head check, which carries an empty object.
  BQ_TRY(record_follow_up(conn, account_key, kHeadCheckKey, "all",
                          R"({"source":"upload_continuation"})", saturating_add(now, 1), now));
  return {};
}

Status schedule_download_continuation(db::Connection& conn, std::string_view account_key,
                                      int64_t download_due_at, int64_t now) {
  // The download's due time may already have passed, so it is kept at least one second ahead: at
  // 100, a due time of 90 gives 101 and 160 stays 160.
  BQ_TRY(record_follow_up(conn, account_key, kHeadCheckKey, "all",
                          R"({"source":"download_continuation"})",
                          std::max(saturating_add(now, 1), download_due_at), now));
  return {};
}

}  // namespace bq::sync::local_state
