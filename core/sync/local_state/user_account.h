// The synchronised user account as the user edits it: a display name and an
// avatar in the row "default" of `user_accounts`. Every save leaves the row
// pending for upload and records an account-scope sync intent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/devices/account_rows.h"
#include "core/domain/change_batch.h"
#include "core/json/record.h"

namespace bq::sync::local_state {

// The account as the account commands reply with it.
struct UserAccountRow : db::UserAccount {};
BQ_JSON_RECORD(UserAccountRow, "UserAccountRow",
               field("account_uuid", &UserAccountRow::account_uuid),
               field("username", &UserAccountRow::username),
               field("avatar", &UserAccountRow::avatar, null_when_absent),
               field("updated_at", &UserAccountRow::updated_at),
               field("deleted_at", &UserAccountRow::deleted_at, null_when_absent),
               field("sync_status", &UserAccountRow::sync_status),
               field("last_synced_at", &UserAccountRow::last_synced_at, null_when_absent),
               field("last_sync_error", &UserAccountRow::last_sync_error, null_when_absent))

struct UserAccountInput {
  std::optional<std::string> username;
  std::optional<std::string> avatar;
};

struct SavedUserAccount {
  db::UserAccount account;
  // `account_changed` is set only when the name or the avatar changed.
  domain::CoreDomainChangeBatch changes;
};

// What reads return before the first save; never stored by reading.
db::UserAccount default_user_account();

Result<db::UserAccount> load_user_account(db::Connection& conn);
// In one transaction: writes the normalised input unless the live row already
// holds it, and records the intent either way.
Result<db::UserAccount> write_user_account(db::Connection& conn, const UserAccountInput& input,
                                           int64_t now);
Result<SavedUserAccount> save_user_account(db::Connection& conn, const UserAccountInput& input,
                                           int64_t now);

// The account-scope intent of a change made on this device: each key becomes
// "{entity_type}:{key}", coalesced by the entity type.
Status record_account_change_intent(db::Connection& conn, std::string_view entity_type,
                                    std::span<const std::string> keys, int64_t now);

}  // namespace bq::sync::local_state
