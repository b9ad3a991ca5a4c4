// What the sign-in reads of a drive's connection status record: its scopes
// and the account id the account is selected under.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq::cloud_sync::drive_signin {

// A stored scope text split at runs of white space; none gives no scopes.
std::vector<std::string> split_scopes(const std::optional<std::string>& scope);

// True when one scope equals `required`, ignoring ASCII case.
bool has_scope(const std::vector<std::string>& scopes, std::string_view required);

// Google: the trimmed account id. OneDrive: the trimmed account id, else
// the trimmed user principal name. None when blank.
std::optional<std::string> google_drive_selection_account_id(
    const std::optional<std::string>& account_id);
std::optional<std::string> onedrive_selection_account_id(
    const std::optional<std::string>& account_id,
    const std::optional<std::string>& user_principal_name);

}  // namespace bq::cloud_sync::drive_signin
