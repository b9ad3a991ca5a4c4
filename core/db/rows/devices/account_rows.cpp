/*
 * Stores the local account and AI profile snapshots with their sync state, and reads the profile
 * analysis tables. A sync round claims due rows, which makes them running, and an account then
 * ends as synced, failed or pending again through the mark functions. The claim counts the attempt
 * and the failure path reads that count to choose the next time, so claiming has to come first.
 * Account keys pass through one normalisation before they reach a query, and most reads share two
 * small helpers for one row or many.
 */
#include "core/db/rows/devices/account_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/db/rows/devices/device_rows.h"
#include "core/db/rows/sync/sync_entity_mappings.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::db {

namespace {

// Upper bound of one batch of due profiles, whatever limit the caller asks for.
constexpr int64_t kMaxDueRows = 500;
// A pending row is always due; a failed one once its next attempt has come.
#define BQ_ACCOUNT_DUE                                                         \
  "sync_status IN ('pending', 'failed') AND (next_sync_attempt_at IS NULL OR " \
  "next_sync_attempt_at <= ?2 OR sync_status != 'failed')"

// Claims the row keyed ?1 when it is due at ?2, until ?3, counting the attempt.
std::string claim_due_sql(std::string_view table, std::string_view key_column) {
  // The due test sits in the UPDATE itself, so a row that is already running does not match and a
  // second claim neither counts again nor moves its time. Table and column names are pasted into
  // the text and must be fixed identifiers; values go through the parameters.
  return fmt::format(
      "UPDATE {} SET sync_status = 'running', sync_attempt_count = sync_attempt_count + 1, "
      "last_sync_error = NULL, next_sync_attempt_at = ?3 WHERE {} = ?1 AND " BQ_ACCOUNT_DUE,
      table, key_column);
}

// Narrows with a check, since a plain cast would change the value: 2147483648 gives an error
// naming the column index.
Result<int32_t> integer32(const Statement& row, int index) {
  const int64_t value = BQ_TRY(row.integer(index));
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return fail(Error(error_code::kIntegralValueOutOfRange,
                      fmt::format("Integral value out of range at index {}: {}", index, value)));
  }
  return static_cast<int32_t>(value);
}

// Binds the arguments as ?1, ?2 and so on in the order given, then maps every row. The first
// failing step or row ends the call with its error and drops the rows gathered so far.
template <class T, class Map, class... Args>
Result<std::vector<T>> collect(Connection& conn, std::string_view sql, Map map,
                               const Args&... args) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind_all(args...);
  std::vector<T> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(map(stmt)));
  return out;
}

// Maps the first row only; no row is an empty optional. Queries passed here select by key, so they
// have no ORDER BY.
template <class T, class Map, class... Args>
Result<std::optional<T>> first(Connection& conn, std::string_view sql, Map map,
                               const Args&... args) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind_all(args...);
  if (!BQ_TRY(stmt.step())) return std::optional<T>();
  return std::optional<T>(BQ_TRY(map(stmt)));
}

}  // namespace

// Surrounding whitespace is removed and a blank key becomes the default one: "  a1 " gives "a1", "
// " gives `kDefaultAccountKey`. Writers that skipped this could miss the row they mean.
std::string normalize_account_key(std::string_view account_uuid) {
  const std::string_view trimmed = trim_unicode_whitespace(account_uuid);
  return std::string(trimmed.empty() ? kDefaultAccountKey : trimmed);
}

// An absent name and one of whitespace alone are treated alike, so the result is not blank as long
// as the default is not.
std::string default_username(const std::optional<std::string>& username) {
  const std::string_view trimmed = username ? trim_unicode_whitespace(*username) : "";
  return std::string(trimmed.empty() ? kDefaultUsername : trimmed);
}

// An account's sync backs off on the schedule of a device's.
int64_t account_sync_retry_delay(std::optional<int64_t> attempt_count) {
  return cloud_device_retry_delay(attempt_count);
}

// Looks up the default key only; accounts under other keys are not returned.
Result<std::optional<UserAccount>> read_user_account(Connection& conn) {
  return first<UserAccount>(conn,
                            fmt::format("SELECT {} FROM user_accounts WHERE account_uuid = ?1",
                                        row_columns<UserAccount>()),
                            RowReader<UserAccount>{}, kDefaultAccountKey);
}

// Key and name are normalised on the way out, while avatar and times are passed on as stored,
// including a deletion time.
domain::CloudUserAccountEntry user_account_row_to_record(const UserAccount& account) {
  domain::CloudUserAccountEntry entry;
  entry.account_uuid = normalize_account_key(account.account_uuid);
  entry.username = default_username(account.username);
  entry.avatar = account.avatar;
  entry.updated_at = account.updated_at;
  entry.deleted_at = account.deleted_at;
  return entry;
}

// Accounts that are not due are left as they are, and the status returned does not tell which ones
// were claimed.
Status claim_user_accounts_for_sync(Connection& conn,
                                    std::span<const domain::CloudUserAccountEntry> accounts,
                                    int64_t now) {
  return run_each(conn, claim_due_sql("user_accounts", "account_uuid"), accounts,
                  [&](const domain::CloudUserAccountEntry& account) {
                    // Order follows the claim's parameters: key, current time, end of the lease.
                    // At time 1000 the row's next attempt becomes 1000 + `kAccountSyncLeaseSecs`.
                    return std::tuple(normalize_account_key(account.account_uuid), now,
                                      now + kAccountSyncLeaseSecs);
                  });
}

// Besides the status, it clears the error, count and next attempt, so a later failure backs off
// from a fresh count.
Status mark_user_account_synced(Connection& conn, std::string_view account_uuid,
                                int64_t synced_at) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE user_accounts SET sync_status = 'synced', last_synced_at = ?2, last_sync_error = "
      "NULL, sync_attempt_count = 0, next_sync_attempt_at = NULL WHERE account_uuid = ?1"));
  stmt.bind_all(normalize_account_key(account_uuid), synced_at);
  return stmt.run();
}

// Makes the account due at once, dropping any wait left by earlier failures. `last_synced_at` is
// kept.
Status mark_user_account_sync_pending(Connection& conn, std::string_view account_uuid) {
  auto stmt = BQ_TRY(
      conn.prepare("UPDATE user_accounts SET sync_status = 'pending', last_sync_error = NULL, "
                   "sync_attempt_count = 0, next_sync_attempt_at = NULL WHERE account_uuid = ?1"));
  stmt.bind(1, normalize_account_key(account_uuid));
  return stmt.run();
}

// Does not raise the attempt count, because the claim already did. A row with count 2 becomes 3
// when claimed, and failing then waits `account_sync_retry_delay(3)` from `now`.
Status mark_user_account_sync_failed(Connection& conn, std::string_view account_uuid,
                                     std::string_view error, int64_t now) {
  const std::string key = normalize_account_key(account_uuid);
  // Without such an account the count is absent and the update below matches no row, which is
  // still a success.
  auto attempts = BQ_TRY(
      query_optional(conn, "SELECT sync_attempt_count FROM user_accounts WHERE account_uuid = ?1",
                     &Statement::integer, key));
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE user_accounts SET sync_status = 'failed', last_sync_error = ?2, "
                          "next_sync_attempt_at = ?3 WHERE account_uuid = ?1"));
  stmt.bind_all(key, error, now + account_sync_retry_delay(attempts));
  return stmt.run();
}

Result<std::optional<UserAiProfileSnapshot>> get_user_ai_profile_snapshot(
    Connection& conn, std::string_view profile_key) {
  return first<UserAiProfileSnapshot>(
      conn,
      fmt::format("SELECT {} FROM user_ai_profile_snapshots WHERE profile_key = ?1",
                  row_columns<UserAiProfileSnapshot>()),
      user_ai_profile_snapshot_from_row, profile_key);
}

Result<std::vector<UserAiProfileSnapshot>> list_user_ai_profile_snapshots(Connection& conn) {
  return collect<UserAiProfileSnapshot>(
      conn,
      fmt::format("SELECT {} FROM user_ai_profile_snapshots ORDER BY profile_key ASC",
                  row_columns<UserAiProfileSnapshot>()),
      user_ai_profile_snapshot_from_row);
}

// Reads the same table as the full snapshot, but only the columns that `UserAiProfileVersion`
// declares.
Result<std::optional<UserAiProfileVersion>> get_user_ai_profile_version(
    Connection& conn, std::string_view profile_key) {
  return first<UserAiProfileVersion>(
      conn,
      fmt::format("SELECT {} FROM user_ai_profile_snapshots WHERE profile_key = ?1",
                  row_columns<UserAiProfileVersion>()),
      RowReader<UserAiProfileVersion>{}, profile_key);
}

domain::CloudUserAiProfileEntry ai_profile_snapshot_to_record(
    const UserAiProfileSnapshot& snapshot) {
  domain::CloudUserAiProfileEntry entry;
  entry.profile_key = snapshot.profile_key;
  entry.summary_json = snapshot.summary_json;
  entry.updated_at = snapshot.updated_at;
  entry.model = snapshot.model;
  entry.input_hash = snapshot.input_hash;
  return entry;
}

// Lists without claiming. The claim tests again whether each row is due, so one taken in the
// meantime is not claimed twice.
Result<std::vector<domain::CloudUserAiProfileEntry>> list_user_ai_profiles_due_for_sync(
    Connection& conn, int64_t limit) {
  const auto now = static_cast<int64_t>(unix_now_secs());
  // The shared due condition fixes ?2 as the time, so the limit has to be ?1. It is clamped to 1
  // through 500: 0 gives 1 and 1000 gives 500. The oldest changes come first, with the key
  // settling ties.
  return collect<domain::CloudUserAiProfileEntry>(
      conn,
      fmt::format("SELECT {} FROM user_ai_profile_snapshots WHERE " BQ_ACCOUNT_DUE
                  " ORDER BY updated_at ASC, profile_key ASC LIMIT ?1",
                  row_columns<domain::CloudUserAiProfileEntry>()),
      user_ai_profile_entry_from_row, std::clamp<int64_t>(limit, 1, kMaxDueRows), now);
}

// Unlike account keys, profile keys are used exactly as given.
Status claim_user_ai_profiles_for_sync(Connection& conn,
                                       std::span<const domain::CloudUserAiProfileEntry> profiles,
                                       int64_t now) {
  return run_each(conn, claim_due_sql("user_ai_profile_snapshots", "profile_key"), profiles,
                  [&](const domain::CloudUserAiProfileEntry& profile) {
                    return std::tuple(profile.profile_key, now, now + kAccountSyncLeaseSecs);
                  });
}

// Saves the later of a snapshot's change and deletion times, and never lowers a time already
// recorded: 50 and 70 over a recorded 60 give 70, over 90 they leave 90. COALESCE is needed
// because SQLite's two-argument MAX is NULL if either side is. WHERE true keeps SQLite from
// parsing ON CONFLICT as a join condition.
Status delete_user_ai_profile_snapshots(Connection& conn) {
  // Each snapshot's time stays known as the version of it last held here:
  // the next analysis is stamped past it, and a copy of it no newer that
  // another device sends again is not taken back, also while this
  // computer's clock is set back.
  BQ_CHECK(conn.exec(
      "INSERT INTO cloud_sync_received_versions (entity_type, entity_uuid, change_time) "
      "SELECT 'user_ai_profile', profile_key, MAX(updated_at, COALESCE(deleted_at, 0)) FROM "
      "user_ai_profile_snapshots WHERE true ON CONFLICT(entity_type, entity_uuid) DO UPDATE "
      "SET change_time = MAX(change_time, excluded.change_time)"));
  // Must follow the insert, which reads the rows removed here; if the insert fails, they stay.
  return conn.exec("DELETE FROM user_ai_profile_snapshots");
}

// Gives the time that the deletion above records for a profile, or none if nothing is recorded
// under that key.
Result<std::optional<int64_t>> dropped_user_ai_profile_time(Connection& conn,
                                                            std::string_view profile_key) {
  return query_optional(conn,
                        "SELECT change_time FROM cloud_sync_received_versions WHERE "
                        "entity_type = 'user_ai_profile' AND entity_uuid = ?1",
                        &Statement::integer, profile_key);
}

// Reads by position, so the indexes must match the column order of the SELECT in
// `list_user_profile_snapshots`. Changing one means changing the other.
Result<UserProfileSnapshot> user_profile_snapshot_from_row(const Statement& row) {
  UserProfileSnapshot snapshot;
  snapshot.profile_key = BQ_TRY(row.text(0));
  snapshot.summary_json = BQ_TRY(row.text(1));
  snapshot.index_score = BQ_TRY(integer32(row, 2));
  snapshot.status = BQ_TRY(row.text(3));
  snapshot.effective_weight = BQ_TRY(row.real(4));
  snapshot.evidence_count = BQ_TRY(row.integer(5));
  snapshot.book_count = BQ_TRY(row.integer(6));
  snapshot.updated_at = BQ_TRY(row.integer(7));
  snapshot.model = BQ_TRY(row.optional_text(8));
  return snapshot;
}

Result<std::vector<UserProfileSnapshot>> list_user_profile_snapshots(Connection& conn) {
  return collect<UserProfileSnapshot>(
      conn,
      "SELECT profile_key, summary_json, index_score, status, effective_weight, evidence_count, "
      "book_count, updated_at, model FROM user_profile_snapshots ORDER BY profile_key ASC",
      user_profile_snapshot_from_row);
}

// Newest first, with the uuid giving evidence of the same time a stable order. Inactive rows are
// left out.
Result<std::vector<UserProfileEvidence>> list_user_profile_evidence(Connection& conn) {
  return collect<UserProfileEvidence>(
      conn,
      fmt::format("SELECT {} FROM user_profile_evidence WHERE active = 1 "
                  "ORDER BY occurred_at DESC, uuid DESC",
                  row_columns<UserProfileEvidence>()),
      user_profile_evidence_from_row);
}

// Keeps the rows and only hides them from the list above. One source may cover several rows, and
// no match is still a success.
Status deactivate_profile_evidence_by_source_id(Connection& conn, std::string_view source_id) {
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE user_profile_evidence SET active = 0 WHERE source_id = ?1"));
  stmt.bind(1, source_id);
  return stmt.run();
}

// The state is looked up under one fixed key, and is none until that row exists.
Result<std::optional<UserProfileAnalysisState>> get_user_profile_analysis_state(Connection& conn) {
  return first<UserProfileAnalysisState>(
      conn,
      fmt::format("SELECT {} FROM user_profile_analysis_state WHERE analysis_key = ?1",
                  row_columns<UserProfileAnalysisState>()),
      user_profile_analysis_state_from_row, std::string_view("global"));
}

}  // namespace bq::db
