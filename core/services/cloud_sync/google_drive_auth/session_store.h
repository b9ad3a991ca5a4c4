// The stored Google Drive sign-in: the tokens in the secret store (service
// "Brindlequay.GoogleDrive.v1", account "token-session"), the account facts
// in cloud_sync/google_drive/google_drive_session.json, and the state of a
// sign-in under way (google_drive_pending_auth.json and the PKCE verifier
// under account "pending-auth"). Files are replaced atomically. Nothing here
// talks to the network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/services/cloud_sync/drive_signin/connection_status.h"
#include "core/services/cloud_sync/drive_signin/pending_auth.h"
#include "core/services/cloud_sync/google_drive_auth/auth_config.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::google_drive_auth {

inline constexpr std::string_view kGoogleSecretService = "Brindlequay.GoogleDrive.v1";
inline constexpr std::string_view kTokenSessionAccount = "token-session";
inline constexpr std::string_view kPendingAuthAccount = "pending-auth";

struct GoogleDriveSession {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> account_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  int64_t expires_at = 0;
};

// The pending-authorization file of a sign-in under way.
using drive_signin::PendingAuthState;

// Reply of the status command and payload of the sign-in success event:
// the record the sign-in shares with the front end.
using drive_signin::GoogleDriveConnectionStatus;

std::filesystem::path google_drive_session_path(const std::filesystem::path& data_dir);
std::filesystem::path google_drive_pending_auth_path(const std::filesystem::path& data_dir);

// The metadata file, then the token secret (JSON, or JSON as UTF-16LE).
Result<GoogleDriveSession> load_google_drive_credentials(const GoogleDriveAuthConfig& config);
// The token secret first ("Google token keyring write failed: ..."), then
// the metadata file, staged and renamed.
Status save_google_drive_session(const GoogleDriveAuthConfig& config,
                                 const GoogleDriveSession& session);
// Not connected when the metadata file is missing (the secret store is then
// not asked); otherwise the status of the loaded session or its error.
Result<GoogleDriveConnectionStatus> load_google_drive_session(const GoogleDriveAuthConfig& config);
// None without metadata file; a load failure becomes "Google Drive existing
// credentials are temporarily unavailable: " + cause.
Result<std::optional<GoogleDriveSession>> load_existing_google_drive_session(
    const GoogleDriveAuthConfig& config);
// Scopes split at runs of Unicode white space. Serves the OneDrive status
// too, whose record has the same shape.
GoogleDriveConnectionStatus google_drive_connection_status(
    const std::optional<GoogleDriveSession>& session);

// The pending file (staged and renamed), then the verifier secret.
Status save_google_drive_pending_auth(const GoogleDriveAuthConfig& config,
                                      const PendingAuthState& pending, std::string_view verifier);
Result<std::string> read_google_drive_pending_verifier(const GoogleDriveAuthConfig& config);
// Removes the pending file and the verifier, ignoring every failure.
void clear_google_drive_pending_auth(const GoogleDriveAuthConfig& config);

}  // namespace bq::cloud_sync::google_drive_auth
