// The connection status records of the two drives: what the front end sees
// of a stored sign-in (the reply of the status commands and the payload of
// the sign-in success events). Every key is always written, absent values as
// null; never a token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

namespace bq::cloud_sync::drive_signin {

struct GoogleDriveConnectionStatus {
  bool connected = false;
  std::optional<std::string> account_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<int64_t> expires_at;
  std::vector<std::string> scopes;
};
BQ_JSON_RECORD(GoogleDriveConnectionStatus, "GoogleDriveConnectionStatus",
               field("connected", &GoogleDriveConnectionStatus::connected),
               field("account_id", &GoogleDriveConnectionStatus::account_id, null_when_absent),
               field("email", &GoogleDriveConnectionStatus::email, null_when_absent),
               field("display_name", &GoogleDriveConnectionStatus::display_name, null_when_absent),
               field("expires_at", &GoogleDriveConnectionStatus::expires_at, null_when_absent),
               field("scopes", &GoogleDriveConnectionStatus::scopes, defaulted))

struct OneDriveConnectionStatus {
  bool connected = false;
  std::optional<std::string> account_id;
  std::optional<std::string> display_name;
  std::optional<std::string> user_principal_name;
  std::optional<int64_t> expires_at;
  std::vector<std::string> scopes;
};
BQ_JSON_RECORD(OneDriveConnectionStatus, "OneDriveConnectionStatus",
               field("connected", &OneDriveConnectionStatus::connected),
               field("account_id", &OneDriveConnectionStatus::account_id, null_when_absent),
               field("display_name", &OneDriveConnectionStatus::display_name, null_when_absent),
               field("user_principal_name", &OneDriveConnectionStatus::user_principal_name,
                     null_when_absent),
               field("expires_at", &OneDriveConnectionStatus::expires_at, null_when_absent),
               field("scopes", &OneDriveConnectionStatus::scopes, defaulted))

// A stored scope text split at runs of white space; none gives no scopes.
std::vector<std::string> split_scopes(const std::optional<std::string>& scope);

// True when one scope equals `required`, ignoring ASCII case.
bool has_scope(const std::vector<std::string>& scopes, std::string_view required);

// The account id a signed-in account is selected under: Google's trimmed
// subject id; OneDrive's trimmed id, else its trimmed user principal name.
// None when blank.
std::optional<std::string> selection_account_id(const GoogleDriveConnectionStatus& status);
std::optional<std::string> selection_account_id(const OneDriveConnectionStatus& status);

// The same rules over the record's values.
std::optional<std::string> google_drive_selection_account_id(
    const std::optional<std::string>& account_id);
std::optional<std::string> onedrive_selection_account_id(
    const std::optional<std::string>& account_id,
    const std::optional<std::string>& user_principal_name);

}  // namespace bq::cloud_sync::drive_signin
