/*
 * Moves the sync columns of library rows from state to state, mostly with a single UPDATE whose
 * WHERE clause carries the rule for the move. Structured rows are only set pending or synced here.
 * Retried rows follow a cycle: `claim_row_for_push` makes them running, `record_row_push_outcome`
 * settles them, and `release_expired_row_claims` frees those never settled. They share one column
 * for two purposes: `next_sync_attempt_at` is the end of the claim while a row is running and the
 * retry time once it has failed.
 */
#include "core/sync/local_state/row_sync_status.h"

#include <fmt/format.h>

#include <limits>
#include <string>

#include "core/sync/local_state/saturating_time.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// Applies `set` to the row of `key`.
Status update_row(db::Connection& conn, SyncTableName name, std::string_view set,
                  std::string_view key) {
  // Applies in any state, and a key without a row still gives success. The table, SET text and key
  // column are formatted in, so only fixed strings may be passed.
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("UPDATE {} SET {} WHERE {} = ?1", name.table, set, name.key)));
  stmt.bind(1, key);
  return stmt.run();
}

// Running, failed and blocked rows count as unsent too, since none of them is confirmed sent.
Result<bool> holds_unsent_change(db::Connection& conn, SyncTableName name, std::string_view key) {
  auto stmt = BQ_TRY(conn.prepare_cached(fmt::format(
      "SELECT 1 FROM {} WHERE {} = ?1 AND sync_status != 'synced'", name.table, name.key)));
  stmt.bind(1, key);
  return stmt.step();
}

}  // namespace

Result<bool> row_holds_unsent_change(db::Connection& conn, StructuredSyncTable table,
                                     std::string_view key) {
  return holds_unsent_change(conn, sync_table_name(table), key);
}

Result<bool> row_holds_unsent_change(db::Connection& conn, RetriedSyncTable table,
                                     std::string_view key) {
  return holds_unsent_change(conn, sync_table_name(table), key);
}

Status mark_row_sync_pending(db::Connection& conn, StructuredSyncTable table,
                             std::string_view key) {
  return update_row(conn, sync_table_name(table), "sync_status = 'pending', last_sync_error = NULL",
                    key);
}

Status mark_row_synced(db::Connection& conn, StructuredSyncTable table, std::string_view key,
                       int64_t synced_at) {
  const SyncTableName name = sync_table_name(table);
  // The condition keeps `last_synced_at` from moving on a repeat call: a row cleanly synced at 100
  // still says 100 after a call with 200.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE {} SET sync_status = 'synced', last_synced_at = ?2, last_sync_error = NULL "
      "WHERE {} = ?1 AND (sync_status != 'synced' OR last_sync_error IS NOT NULL)",
      name.table, name.key)));
  stmt.bind_all(key, synced_at);
  return stmt.run();
}

// Clearing the retry time makes the row due at once. The attempt count stays, so a further failure
// continues the back-off where it was.
Status requeue_row_sync(db::Connection& conn, RetriedSyncTable table, std::string_view key) {
  return update_row(conn, sync_table_name(table),
                    "sync_status = 'pending', last_sync_error = NULL, "
                    "next_sync_attempt_at = NULL",
                    key);
}

Status mark_row_synced_clean(db::Connection& conn, RetriedSyncTable table, std::string_view key,
                             int64_t synced_at) {
  const SyncTableName name = sync_table_name(table);
  // Tests every retry column as well, so a synced row with a leftover attempt count or retry time
  // is still cleaned, while a fully clean one is not written.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE {} SET sync_status = 'synced', last_synced_at = ?2, last_sync_error = NULL, "
      "sync_attempt_count = 0, next_sync_attempt_at = NULL WHERE {} = ?1 AND "
      "(sync_status != 'synced' OR last_sync_error IS NOT NULL OR sync_attempt_count != 0 OR "
      "next_sync_attempt_at IS NOT NULL)",
      name.table, name.key)));
  stmt.bind_all(key, synced_at);
  return stmt.run();
}

Result<bool> claim_row_for_push(db::Connection& conn, RetriedSyncTable table, std::string_view key,
                                int64_t now) {
  const SyncTableName name = sync_table_name(table);
  // Test and claim are one statement, so of two pushes only one can find the row claimable. A
  // claim at 1000 runs until 1090. A failed row is due when its retry time equals `now`; running
  // and blocked rows do not match.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE {} SET sync_status = 'running', sync_attempt_count = sync_attempt_count + 1, "
      "last_sync_error = NULL, next_sync_attempt_at = ?3 WHERE {} = ?1 AND "
      "(sync_status = 'pending' OR (sync_status = 'failed' AND "
      "(next_sync_attempt_at IS NULL OR next_sync_attempt_at <= ?2)))",
      name.table, name.key)));
  stmt.bind_all(key, now, saturating_add(now, kRowPushClaimSeconds));
  BQ_CHECK(stmt.run());
  // Must directly follow the update, because it reports the rows changed by the latest statement
  // on this connection.
  return conn.changes() > 0;
}

Result<int64_t> release_expired_row_claims(db::Connection& conn, RetriedSyncTable table,
                                           int64_t now) {
  // A claim made at 1000 is released from 1090 on. A running row without an end time is left
  // alone, and the attempt count is kept.
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("UPDATE {} SET sync_status = 'pending', next_sync_attempt_at = NULL "
                               "WHERE sync_status = 'running' AND next_sync_attempt_at IS NOT NULL "
                               "AND next_sync_attempt_at <= ?1",
                               sync_table_name(table).table)));
  stmt.bind(1, now);
  BQ_CHECK(stmt.run());
  return int64_t{conn.changes()};
}

Status record_row_push_outcome(db::Connection& conn, RetriedSyncTable table, std::string_view key,
                               PushOutcome outcome, std::optional<std::string_view> error_text,
                               int64_t now) {
  const SyncTableName name = sync_table_name(table);
  // The key is ?1, so the arguments in `args` are numbered from ?2. The running condition means
  // that an outcome arriving after the claim was released changes nothing.
  const auto run = [&](std::string_view set, const auto&... args) -> Status {
    auto stmt = BQ_TRY(conn.prepare(fmt::format(
        "UPDATE {} SET {} WHERE {} = ?1 AND sync_status = 'running'", name.table, set, name.key)));
    stmt.bind_all(key, args...);
    return stmt.run();
  };
  if (outcome == PushOutcome::kSynced) {
    return run(
        "sync_status = 'synced', last_synced_at = ?2, last_sync_error = NULL, "
        "sync_attempt_count = 0, next_sync_attempt_at = NULL",
        now);
  }
  const std::string text = error_text ? std::string(*error_text) : std::string("sync failed");
  // Without a retry time and outside the states a claim accepts, the row rests until something
  // sets it pending again.
  if (outcome == PushOutcome::kTooLarge) {
    return run("sync_status = 'blocked', last_sync_error = ?2, next_sync_attempt_at = NULL", text);
  }
  // Takes back the attempt added by the claim: a count of 2 became 3 and returns to 2. MAX stops
  // it at 0.
  if (outcome == PushOutcome::kDeferred) {
    return run(
        "sync_status = 'pending', last_sync_error = NULL, "
        "sync_attempt_count = MAX(sync_attempt_count - 1, 0), next_sync_attempt_at = NULL");
  }
  // The claim has already counted this attempt, so a first failure asks for the delay of attempt
  // 1. The fallback of 1 applies when the row is gone, and then the update below matches nothing.
  const auto attempts = BQ_TRY(db::query_optional<int64_t>(
      conn, fmt::format("SELECT sync_attempt_count FROM {} WHERE {} = ?1", name.table, name.key),
      &db::Statement::integer, key));
  const int64_t delay = queue_retry_delay_seconds(attempts.value_or(1));
  return run("sync_status = 'failed', last_sync_error = ?2, next_sync_attempt_at = ?3", text,
             saturating_add(now, delay));
}

}  // namespace bq::sync::local_state
