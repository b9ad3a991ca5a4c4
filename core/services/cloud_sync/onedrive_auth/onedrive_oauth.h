// The protocol half of the OneDrive sign-in (authorization code with PKCE
// S256 against the consumers tenant) and the access tokens of the OneDrive
// storage: beginning an authorization, exchanging the code, reading token
// answers, building the session, the scope check, the Graph profile, and
// the token handed to each storage request (refreshed when it expires
// within 120 seconds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/net/http_client.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_settings.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::onedrive_auth {

struct OneDriveAuthorizationRequest {
  std::string authorization_url;
  std::string state;
  std::string redirect_uri;
  std::vector<std::string> scopes;
};

struct TokenResponse {
  std::string access_token;
  std::optional<int64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
};
BQ_JSON_RECORD(TokenResponse, "TokenResponse", field("access_token", &TokenResponse::access_token),
               field("expires_in", &TokenResponse::expires_in),
               field("refresh_token", &TokenResponse::refresh_token),
               field("scope", &TokenResponse::scope))

struct OneDriveAccountProfile {
  std::optional<std::string> id;
  std::optional<std::string> user_principal_name;
  std::optional<std::string> display_name;
};

// Stores the verifier and the pending file, and builds the authorization
// URL. The caller clears any earlier pending sign-in first. Fails with
// kOneDriveNotConfigured when the build has no application id.
Result<OneDriveAuthorizationRequest> begin_onedrive_authorization(
    const OneDriveAuthContext& context, std::string_view redirect_uri);

Result<TokenResponse> exchange_onedrive_authorization_code(const OneDriveAuthContext& context,
                                                           std::string_view code,
                                                           std::string_view code_verifier,
                                                           std::string_view redirect_uri);

// A non-success answer becomes a remote error of provider "onedrive" under
// `operation` (its description, when there is one, as the display text).
Result<TokenResponse> read_onedrive_token_response(const OneDriveAuthContext& context,
                                                   net::HttpResponse& response,
                                                   std::string_view operation);

// A sign-in passes no previous session: an answer without refresh_token
// then fails with "OneDrive token response did not include refresh_token".
Result<OneDriveSession> onedrive_session_from_token_response(
    const OneDriveAuthContext& context, const TokenResponse& response,
    const std::optional<OneDriveSession>& previous);

bool has_onedrive_app_folder_scope(const std::optional<std::string>& scope);

Result<OneDriveAccountProfile> fetch_onedrive_account_profile(const OneDriveAuthContext& context,
                                                              std::string_view access_token);
// The profile's values copied into the session.
void apply_onedrive_account_profile(OneDriveSession& session,
                                    const OneDriveAccountProfile& profile);

// The stored access token, refreshed and saved when it expires within 120
// seconds; "oauth_scope_missing" when the stored scope lacks the app folder.
Result<std::string> onedrive_access_token(const OneDriveAuthContext& context);
// A new access token from the stored refresh token whatever the stored
// token's time, stored: for a token Graph refused before its end.
Result<std::string> refresh_onedrive_access_token(const OneDriveAuthContext& context);

}  // namespace bq::cloud_sync::onedrive_auth
