// OAuth 2.0 with Google for the desktop sign-in: the authorization URL with
// PKCE S256, the code exchange, the refresh, the session built from a token
// answer, and the revocation on disconnect.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/cloud_errors.h"
#include "core/net/http_client.h"
#include "core/services/cloud_sync/google_drive_auth/auth_config.h"
#include "core/services/cloud_sync/google_drive_auth/session_store.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::google_drive_auth {

inline constexpr std::string_view kGoogleDriveFileScope =
    "https://www.googleapis.com/auth/drive.file";
inline constexpr std::string_view kGoogleEmailScope =
    "https://www.googleapis.com/auth/userinfo.email";

struct GoogleDriveAuthorizationRequest {
  std::string authorization_url;
  std::string state;
  std::string redirect_uri;
  std::vector<std::string> scopes;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<int64_t> expires_in;
  std::optional<std::string> scope;
};

// n random bytes as base64url without padding; "random bytes failed: ...".
Result<std::string> random_url_token(size_t byte_count);
// SHA-256 of the verifier's bytes; the S256 challenge is its base64url.
std::array<uint8_t, 32> pkce_code_challenge(std::string_view verifier);
std::string base64url_no_padding(std::span<const uint8_t> bytes);

// Stores the pending state and verifier (replacing an earlier sign-in's)
// and builds the authorization URL.
Result<GoogleDriveAuthorizationRequest> begin_google_drive_authorization(
    const GoogleDriveAuthConfig& config, const std::string& redirect_uri);

// Failures carry a domain::CloudRemoteError record (find_error_record):
// transport failures, and token endpoint answers outside 2xx (an
// error_description becomes the display text "<label>: <description>").
Result<TokenResponse> exchange_google_drive_authorization_code(const GoogleDriveAuthConfig& config,
                                                               std::string_view code,
                                                               std::string_view verifier,
                                                               std::string_view redirect_uri);
Result<TokenResponse> request_google_drive_token_refresh(const GoogleDriveAuthConfig& config,
                                                         std::string_view refresh_token);

// The refresh token and scope are the answer's, else the previous
// session's; without refresh token "Google token response did not include
// refresh_token". The sign-in passes no previous session.
Result<GoogleDriveSession> google_drive_session_from_token_response(
    const GoogleDriveAuthConfig& config, const TokenResponse& response,
    const std::optional<GoogleDriveSession>& previous);

// True when one white-space-separated token is exactly the Drive per-file scope.
bool has_google_drive_file_scope(const std::optional<std::string>& scope);

// Revokes the stored refresh token (a failure only logged), then removes
// both files and both secret entries. Never fails.
void clear_google_drive_credentials(const GoogleDriveAuthConfig& config);
// With a session, save_google_drive_session; without, clear_google_drive_credentials.
Status store_or_clear_google_drive_session(const GoogleDriveAuthConfig& config,
                                           const std::optional<GoogleDriveSession>& session);

// One name or value of a URL query: "+" is a space, "%XX" a byte; the result
// must be UTF-8.
Result<std::string> decode_query_component(std::string_view component);

// The error of a request that got no answer, as a storage error carrying
// the CloudRemoteError record.
Error google_drive_transport_error(std::string_view operation, const net::HttpFailure& failure);
// remote_error_from_http_status refined by a provider code when one is given.
domain::CloudRemoteError remote_error_with_provider_code(
    std::string_view provider, std::string_view operation, uint16_t status,
    std::optional<uint64_t> retry_after, const std::optional<std::string>& request_id,
    const std::optional<std::string>& provider_code);

}  // namespace bq::cloud_sync::google_drive_auth
