// Rows of the user account and the reading profile: `user_accounts`,
// `user_ai_profile_snapshots`, `user_profile_snapshots`,
// `user_profile_evidence` and `user_profile_analysis_state`, with the upload
// bookkeeping of accounts and the claim of AI profiles. Every operation runs
// inside the caller's transaction, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/domain/sync_entities.h"

namespace bq::db {

inline constexpr std::string_view kDefaultAccountKey = "default";
inline constexpr std::string_view kDefaultUsername = "Reader";
// A claim holds a row this long before the synchronisation state releases it.
inline constexpr int64_t kAccountSyncLeaseSecs = 300;

// The account without its retry bookkeeping: the table also holds sync_attempt_count and
// next_sync_attempt_at, which the claim and mark functions below change and no field here shows.
struct UserAccount {
  std::string account_uuid;
  std::string username;
  std::optional<std::string> avatar;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  // Goes from "pending" to "running" on a claim, then to "synced" or "failed"; a failed row can be
  // claimed again once its retry time is reached.
  std::string sync_status;
  std::optional<int64_t> last_synced_at;
  std::optional<std::string> last_sync_error;

  // Compares the synchronisation fields too, so the same account read before and after a claim is
  // unequal.
  bool operator==(const UserAccount&) const = default;
};

// Has no deletion field, although list_user_ai_profile_snapshots also returns rows whose
// deleted_at is set; get_user_ai_profile_version tells the two apart.
struct UserAiProfileSnapshot {
  std::string profile_key;
  std::string summary_json;
  int64_t updated_at = 0;
  std::string model;
  std::string input_hash;

  bool operator==(const UserAiProfileSnapshot&) const = default;
};
BQ_ROW_RECORD(UserAiProfileSnapshot, BQ_ROW_COLUMNS(UserAiProfileSnapshot, profile_key,
                                                    summary_json, updated_at, model, input_hash))

struct UserAiProfileVersion {
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;

  bool operator==(const UserAiProfileVersion&) const = default;
};
BQ_ROW_RECORD(UserAiProfileVersion, BQ_ROW_COLUMNS(UserAiProfileVersion, updated_at, deleted_at))

struct UserProfileSnapshot {
  std::string profile_key;
  std::string summary_json;
  // Narrower than the 64-bit integers SQLite stores: -2147483648 can be read, while 2147483648
  // makes the read fail instead of wrapping round.
  int32_t index_score = 0;
  std::string status;
  double effective_weight = 0;
  int64_t evidence_count = 0;
  int64_t book_count = 0;
  int64_t updated_at = 0;
  std::optional<std::string> model;

  bool operator==(const UserProfileSnapshot&) const = default;
};

struct UserProfileEvidence {
  std::string uuid;
  std::string source_type;
  std::string source_id;
  std::optional<std::string> book_uuid;
  int64_t occurred_at = 0;
  int64_t captured_at = 0;
  std::string text_snapshot;
  std::string metadata_json;
  double base_weight = 0;
  double half_life_days = 0;
  bool active = false;

  bool operator==(const UserProfileEvidence&) const = default;
};
BQ_ROW_RECORD(UserProfileEvidence,
              BQ_ROW_COLUMNS(UserProfileEvidence, uuid, source_type, source_id, book_uuid,
                             occurred_at, captured_at, text_snapshot, metadata_json, base_weight,
                             half_life_days, active))

struct UserProfileAnalysisState {
  std::string analysis_key;
  std::optional<int64_t> last_success_at;
  std::optional<int64_t> last_attempt_at;
  std::optional<std::string> last_input_hash;
  std::optional<std::string> last_model;
  int64_t failure_count = 0;
  std::optional<int64_t> next_retry_at;
  std::optional<std::string> last_error;

  bool operator==(const UserProfileAnalysisState&) const = default;
};
BQ_ROW_RECORD(UserProfileAnalysisState,
              BQ_ROW_COLUMNS(UserProfileAnalysisState, analysis_key, last_success_at,
                             last_attempt_at, last_input_hash, last_model, failure_count,
                             next_retry_at, last_error))

// Trimmed; blank becomes "default".
std::string normalize_account_key(std::string_view account_uuid);
// Trimmed; absent or blank becomes "Reader".
std::string default_username(const std::optional<std::string>& username);
// Names default_username as the converter of one column, so that function has to be declared
// above. A stored '  Ann  ' is read as "Ann" while the row keeps its spaces; the avatar has no
// converter and is read as stored.
BQ_ROW_RECORD(UserAccount, column("account_uuid", &UserAccount::account_uuid),
              column("username", &UserAccount::username, default_username),
              BQ_ROW_COLUMNS(UserAccount, avatar, updated_at, deleted_at, sync_status,
                             last_synced_at, last_sync_error))
// The retry delay after the given number of claims (5 s up to 900 s).
int64_t account_sync_retry_delay(std::optional<int64_t> attempt_count);

Result<std::optional<UserAccount>> read_user_account(Connection& conn);
domain::CloudUserAccountEntry user_account_row_to_record(const UserAccount& account);
// Takes pending rows whatever their retry time, and failed rows once that time is no later than
// `now`. A taken row becomes running, its attempt count rises by one and its retry time becomes
// the lease end: claimed at 1000, it is held until 1300. Other rows stay as they are and the call
// still succeeds, so the Status does not tell whether a row was taken.
Status claim_user_accounts_for_sync(Connection& conn,
                                    std::span<const domain::CloudUserAccountEntry> accounts,
                                    int64_t now);
// The key is normalised first, so " default " finds the row "default". The attempt count goes back
// to 0, which makes a later failure start again from the shortest delay.
Status mark_user_account_synced(Connection& conn, std::string_view account_uuid, int64_t synced_at);
Status mark_user_account_sync_pending(Connection& conn, std::string_view account_uuid);
// The delay comes from the stored attempt count, which the claim has already raised: with a count
// of 3 at time 1000 the next try is due at 1030.
Status mark_user_account_sync_failed(Connection& conn, std::string_view account_uuid,
                                     std::string_view error, int64_t now);

inline constexpr RowReader<UserAiProfileSnapshot> user_ai_profile_snapshot_from_row{};
Result<std::optional<UserAiProfileSnapshot>> get_user_ai_profile_snapshot(
    Connection& conn, std::string_view profile_key);
Result<std::vector<UserAiProfileSnapshot>> list_user_ai_profile_snapshots(Connection& conn);
// Also answers for a row marked as deleted, with its deleted_at filled in.
Result<std::optional<UserAiProfileVersion>> get_user_ai_profile_version(
    Connection& conn, std::string_view profile_key);
domain::CloudUserAiProfileEntry ai_profile_snapshot_to_record(
    const UserAiProfileSnapshot& snapshot);
// At most `limit` (clamped to 1..500) rows due for upload, at the clock's now.
Result<std::vector<domain::CloudUserAiProfileEntry>> list_user_ai_profiles_due_for_sync(
    Connection& conn, int64_t limit);
// Accepts the entries just as list_user_ai_profiles_due_for_sync returns them; a claimed profile
// is no longer listed as due.
Status claim_user_ai_profiles_for_sync(Connection& conn,
                                       std::span<const domain::CloudUserAiProfileEntry> profiles,
                                       int64_t now);
// Drops every AI profile snapshot (its evidence changed), keeping each
// one's time (dropped_user_ai_profile_time).
Status delete_user_ai_profile_snapshots(Connection& conn);
// The latest time of a snapshot of the profile dropped here; none when none
// was.
Result<std::optional<int64_t>> dropped_user_ai_profile_time(Connection& conn,
                                                            std::string_view profile_key);

Result<UserProfileSnapshot> user_profile_snapshot_from_row(const Statement& row);
inline constexpr RowReader<UserProfileEvidence> user_profile_evidence_from_row{};
inline constexpr RowReader<UserProfileAnalysisState> user_profile_analysis_state_from_row{};
// A single row with an index_score out of range fails the whole list, not just that row.
Result<std::vector<UserProfileSnapshot>> list_user_profile_snapshots(Connection& conn);
// Active evidence, newest first.
Result<std::vector<UserProfileEvidence>> list_user_profile_evidence(Connection& conn);
// Succeeds when no evidence has this source id. Evidence turned off here no longer appears in
// list_user_profile_evidence.
Status deactivate_profile_evidence_by_source_id(Connection& conn, std::string_view source_id);
// Takes no key; the tests find the row stored under 'global'. Without a row the result is a
// success holding an empty optional.
Result<std::optional<UserProfileAnalysisState>> get_user_profile_analysis_state(Connection& conn);

}  // namespace bq::db
