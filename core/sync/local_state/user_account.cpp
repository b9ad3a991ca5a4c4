/*
 * Reads and saves the single account row and reports each save to the sync side. A save goes
 * through write_user_account, which updates the row and records the intent in one transaction,
 * while save_user_account wraps it to tell whether the visible account changed. Reading never
 * creates the row.
 */
#include "core/sync/local_state/user_account.h"

#include <fmt/format.h>

#include <vector>

#include "core/sync/local_state/intents.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// Text of whitespace alone counts as absent, so clearing the avatar field and leaving it out store
// the same null.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

db::UserAccount default_user_account() {
  db::UserAccount account;
  account.account_uuid = std::string(db::kDefaultAccountKey);
  account.username = std::string(db::kDefaultUsername);
  account.sync_status = "synced";
  return account;
}

Result<db::UserAccount> load_user_account(db::Connection& conn) {
  auto stored = BQ_TRY(db::read_user_account(conn));
  if (stored) return std::move(*stored);
  return default_user_account();
}

Result<db::UserAccount> write_user_account(db::Connection& conn, const UserAccountInput& input,
                                           int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const std::string username = db::default_username(input.username);
  const std::optional<std::string> avatar = trimmed_or_none(input.avatar);
  auto stored = BQ_TRY(db::read_user_account(conn));
  // Compares the normalised values, so extra spaces around the avatar are no change. A row marked
  // deleted counts as changed even with the same contents, so saving brings it back to life.
  const bool unchanged =
      stored && !stored->deleted_at && stored->username == username && stored->avatar == avatar;
  if (!unchanged) {
    // Besides the new values, an update clears the last error, the attempt count and the next
    // attempt time, so back-off from an earlier failed sync does not carry over to this change.
    auto stmt = BQ_TRY(conn.prepare(
        "INSERT INTO user_accounts (account_uuid, username, avatar, updated_at, deleted_at, "
        "sync_status, last_sync_error) VALUES (?1, ?2, ?3, ?4, NULL, 'pending', NULL) "
        "ON CONFLICT(account_uuid) DO UPDATE SET username = excluded.username, "
        "avatar = excluded.avatar, updated_at = excluded.updated_at, deleted_at = NULL, "
        "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
        "next_sync_attempt_at = NULL"));
    stmt.bind_all(db::kDefaultAccountKey, username, avatar, now);
    BQ_CHECK(stmt.run());
    stored = BQ_TRY(db::read_user_account(conn));
    if (!stored) return fail("account was not found after write");
  }
  const std::string key = stored->account_uuid;
  // Recorded before the commit, so that the row and its intent are stored together.
  BQ_CHECK(record_account_change_intent(conn, "user_account", std::span(&key, 1), now));
  BQ_CHECK(tx.commit());
  return std::move(*stored);
}

Result<SavedUserAccount> save_user_account(db::Connection& conn, const UserAccountInput& input,
                                           int64_t now) {
  // Must be read before the write. On a first save this is the default account, so saving the
  // default name without an avatar stores a row but leaves `account_changed` false.
  const db::UserAccount before = BQ_TRY(load_user_account(conn));
  SavedUserAccount saved{BQ_TRY(write_user_account(conn, input, now)), domain::new_change_batch()};
  saved.changes.account_changed =
      before.username != saved.account.username || before.avatar != saved.account.avatar;
  return saved;
}

Status record_account_change_intent(db::Connection& conn, std::string_view entity_type,
                                    std::span<const std::string> keys, int64_t now) {
  LocalChangeIntent intent;
  intent.reason = "device_management";
  intent.scopes = {"account"};
  for (const std::string& key : keys) {
    intent.entity_keys.push_back(fmt::format("{}:{}", entity_type, key));
  }
  // The key names the type only, so intents for different keys of one type share it.
  intent.coalesce_key = std::string(entity_type);
  intent.now = now;
  BQ_TRY(record_local_change_intent(conn, std::move(intent)));
  return {};
}

}  // namespace bq::sync::local_state
