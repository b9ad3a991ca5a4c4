/*
 * Stores provider failures per account and appends to a run log of limited size, keeping nothing
 * in memory between calls. Failures pass through one upsert that works out the streak, while
 * clearing and remote checks share a second one that resets the failure columns. Reading an
 * account without a row gives the default state. Account keys are trimmed on writes and reads
 * alike, so both reach the same row. Database errors are handed back to the caller.
 */
#include "core/sync/local_state/run_bookkeeping.h"

#include <array>

#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

namespace {

// A full store is not among them: it refuses uploads, which are tried again
// by every later run and every run the user asks for, and nothing else.
constexpr std::array<std::string_view, 11> kUserActionClasses = {
    "bucket_not_found",
    "permission_denied",
    "oauth_scope_missing",
    "authentication_failed",
    "invalid_configuration",
    "credential_unavailable",
    "remote_data_unrecoverable",
    "network_policy_restricted",
    "private_staging_unavailable",
    "local_network_permission_required",
    "credential_temporarily_unavailable",
};

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

// Clears the failure columns; `remote_check` also stamps the last check.
Status clear_failure(db::Connection& conn, std::string_view account_key, int64_t now,
                     bool remote_check) {
  // An account without a row gets one here. With ?3 false, the inserted CASE has no ELSE and gives
  // NULL, while the update keeps the stored check time. budget_level is not named, so an existing
  // level survives.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_provider_runtime_state(account_key, last_remote_check_at, "
      "updated_at) VALUES(?1, CASE WHEN ?3 THEN ?2 END, ?2) ON CONFLICT(account_key) DO UPDATE "
      "SET blocked_until = NULL, throttle_streak = 0, last_error_class = NULL, "
      "last_retry_after = NULL, last_failure_json = NULL, requires_user_action = 0, "
      "last_remote_check_at = CASE WHEN ?3 THEN ?2 ELSE last_remote_check_at END, "
      "updated_at = ?2"));
  stmt.bind_all(trimmed(account_key), now, remote_check);
  return stmt.run();
}

}  // namespace

// Unknown text falls back to Low, the same level that an account without a row gets, so a bad
// stored value never fails the read.
CloudSyncBudgetLevel parse_budget_level(std::string_view text) {
  const std::string level = ascii_lower(trim_unicode_whitespace(text));
  if (level == "medium") return CloudSyncBudgetLevel::Medium;
  if (level == "high") return CloudSyncBudgetLevel::High;
  if (level == "unlimited") return CloudSyncBudgetLevel::Unlimited;
  return CloudSyncBudgetLevel::Low;
}

// Compares exactly, without trimming or folding case, so callers must pass the class as it is
// spelled in the list.
bool is_user_action_failure_class(std::string_view error_class) {
  for (std::string_view c : kUserActionClasses) {
    if (c == error_class) return true;
  }
  return false;
}

Result<ProviderRuntimeState> get_provider_runtime_state(db::Connection& conn,
                                                        std::string_view account_key) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT budget_level, blocked_until, throttle_streak, last_error_class, last_retry_after, "
      "last_remote_check_at, last_failure_json, requires_user_action "
      "FROM cloud_sync_provider_runtime_state WHERE account_key = ?1"));
  stmt.bind(1, trimmed(account_key));
  ProviderRuntimeState state;
  // No row is not an error: the caller gets the defaults, with no block and a streak of 0.
  if (!BQ_TRY(stmt.step())) return state;
  state.budget_level = parse_budget_level(BQ_TRY(stmt.text(0)));
  state.blocked_until = BQ_TRY(stmt.optional_integer(1));
  state.throttle_streak = BQ_TRY(stmt.integer(2));
  state.last_error_class = BQ_TRY(stmt.optional_text(3));
  state.last_retry_after = BQ_TRY(stmt.optional_integer(4));
  state.last_remote_check_at = BQ_TRY(stmt.optional_integer(5));
  state.last_failure_json = BQ_TRY(stmt.optional_text(6));
  state.requires_user_action = BQ_TRY(stmt.boolean(7));
  return state;
}

// In the conflict clause, bare column names mean the stored row and `excluded` the new values, so
// the order of the assignments does not matter. With a stored block until 500 and a streak of 3, a
// failure at 499 keeps 3, one at 500 with the same class gives 4, and another class gives 1.
// Missing classes compare as '', so two failures without a class count as the same. Even during a
// block, the newer class, block and retry time replace the stored ones.
Status save_provider_runtime_state(db::Connection& conn, std::string_view account_key,
                                   const ProviderFailure& failure, int64_t now) {
  // The streak is judged on the row before the update, inside the one upsert.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_provider_runtime_state(account_key, blocked_until, "
      "throttle_streak, last_error_class, last_retry_after, last_failure_json, "
      "requires_user_action, updated_at) VALUES(?1, ?2, 1, ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT(account_key) DO UPDATE SET "
      "throttle_streak = CASE WHEN blocked_until IS NOT NULL AND blocked_until > ?7 "
      "THEN throttle_streak "
      "WHEN coalesce(last_error_class, '') = coalesce(excluded.last_error_class, '') "
      "THEN MIN(throttle_streak + 1, 100) ELSE 1 END, "
      "blocked_until = excluded.blocked_until, last_error_class = excluded.last_error_class, "
      "last_retry_after = excluded.last_retry_after, "
      "last_failure_json = excluded.last_failure_json, "
      "requires_user_action = excluded.requires_user_action, updated_at = excluded.updated_at"));
  stmt.bind_all(trimmed(account_key), failure.blocked_until, failure.error_class,
                failure.retry_after, failure.failure_json, failure.requires_user_action, now);
  return stmt.run();
}

Status record_provider_runtime_error(db::Connection& conn, std::string_view account_key,
                                     std::optional<int64_t> blocked_until,
                                     std::optional<std::string> error_class,
                                     std::optional<int64_t> retry_after, int64_t now) {
  // Must be worked out before error_class is moved from in the next statement. A failure without a
  // class never asks for user action.
  const bool user_action = error_class && is_user_action_failure_class(*error_class);
  // Passes no failure JSON, so an earlier last_failure_json is overwritten with NULL.
  return save_provider_runtime_state(
      conn, account_key,
      {blocked_until, std::move(error_class), retry_after, std::nullopt, user_action}, now);
}

Status clear_provider_runtime_failure(db::Connection& conn, std::string_view account_key,
                                      int64_t now) {
  return clear_failure(conn, account_key, now, false);
}

Status record_provider_remote_check(db::Connection& conn, std::string_view account_key,
                                    int64_t now) {
  // Besides stamping the time, this lifts any block and resets the streak, so call it only after a
  // check that really succeeded.
  return clear_failure(conn, account_key, now, true);
}

Result<CloudSyncLogEntry> append_cloud_sync_log(db::Connection& conn, CloudSyncLogEntry entry) {
  // An id given by the caller is kept; a generated one reaches the caller through the returned
  // entry.
  if (!entry.uuid) entry.uuid = new_uuid_string();
  auto insert = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_logs(uuid, run_id, file_key, stage, level, message, details_json, "
      "created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  insert.bind_all(*entry.uuid, entry.run_id, entry.file_key, entry.stage, entry.level,
                  entry.message, entry.details_json, entry.created_at);
  BQ_CHECK(insert.run());
  // Runs after the insert, so the new row is ranked with the others: an entry whose created_at is
  // older than the 1000 newest is deleted at once, though it is still returned. The uuid breaks
  // ties, which makes the choice definite: among equal times the smallest uuid goes first.
  auto trim = BQ_TRY(conn.prepare(
      "DELETE FROM cloud_sync_logs WHERE uuid NOT IN (SELECT uuid FROM cloud_sync_logs "
      "ORDER BY created_at DESC, uuid DESC LIMIT ?1)"));
  trim.bind(1, kRunLogRows);
  BQ_CHECK(trim.run());
  return entry;
}

}  // namespace bq::sync::local_state
