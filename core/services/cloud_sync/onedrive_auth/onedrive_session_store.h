// The OneDrive sign-in state kept between runs: the signed-in session and
// the pending authorization of a sign-in under way. Tokens and the PKCE
// verifier live only in the secret store (service Brindlequay.OneDrive.v2);
// the two JSON files under cloud_sync/onedrive of the data directory hold
// no secret and are replaced whole (staged beside the file, then renamed),
// so a crash while one is written leaves the previous file intact.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/services/cloud_sync/drive_signin/connection_status.h"
#include "core/services/cloud_sync/drive_signin/pending_auth.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_settings.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::onedrive_auth {

struct OneDriveSession {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> account_id;
  std::optional<std::string> display_name;
  std::optional<std::string> user_principal_name;
  int64_t expires_at = 0;
};

// The session file: everything of the session but the tokens.
struct OneDriveSessionMetadata {
  int64_t expires_at = 0;
  std::optional<std::string> scope;
  std::optional<std::string> account_id;
  std::optional<std::string> display_name;
  std::optional<std::string> user_principal_name;
};
BQ_JSON_OBJECT_RECORD(OneDriveSessionMetadata, "OneDriveSessionMetadata",
                      field("expires_at", &OneDriveSessionMetadata::expires_at),
                      field("scope", &OneDriveSessionMetadata::scope, null_when_absent),
                      field("account_id", &OneDriveSessionMetadata::account_id, null_when_absent),
                      field("display_name", &OneDriveSessionMetadata::display_name,
                            null_when_absent),
                      field("user_principal_name", &OneDriveSessionMetadata::user_principal_name,
                            null_when_absent))

// The token-session secret, compact JSON.
struct OneDriveTokenSecret {
  std::string access_token;
  std::string refresh_token;
};
BQ_JSON_OBJECT_RECORD(OneDriveTokenSecret, "OneDriveTokenSecret",
                      field("access_token", &OneDriveTokenSecret::access_token),
                      field("refresh_token", &OneDriveTokenSecret::refresh_token))

// The pending-authorization file of a sign-in under way.
using drive_signin::PendingAuthState;

// What the status command and the sign-in's success event report.
using drive_signin::OneDriveConnectionStatus;

std::filesystem::path onedrive_session_path(const std::filesystem::path& data_dir);
std::filesystem::path onedrive_pending_auth_path(const std::filesystem::path& data_dir);

// The session file and the token secret; a missing file is the file
// system's error, a missing secret "OneDrive token keyring read failed: ...".
Result<OneDriveSession> load_onedrive_credentials(const OneDriveAuthContext& context);
// The secret first, then the session file.
Status save_onedrive_session(const OneDriveAuthContext& context, const OneDriveSession& session);
// Not connected when there is no session file; otherwise the stored session's status.
Result<OneDriveConnectionStatus> load_onedrive_session(const OneDriveAuthContext& context);
OneDriveConnectionStatus onedrive_connection_status(const std::optional<OneDriveSession>& session);
// None without a session file; a session that cannot be loaded fails with
// "OneDrive existing credentials are temporarily unavailable: ...".
Result<std::optional<OneDriveSession>> load_existing_onedrive_session(
    const OneDriveAuthContext& context);
// Saves the session, or clears everything when there is none.
Status store_or_clear_onedrive_session(const OneDriveAuthContext& context,
                                       const std::optional<OneDriveSession>& session);
// Best effort: both files and both secret entries.
void clear_onedrive_credentials(const OneDriveAuthContext& context);
// Best effort: the pending file and the verifier.
void clear_onedrive_pending_auth(const OneDriveAuthContext& context);
Result<std::string> read_onedrive_pending_verifier(const OneDriveAuthContext& context);
Status delete_onedrive_pending_verifier(const OneDriveAuthContext& context);
// The pending file, staged and renamed.
Status write_onedrive_pending_auth(const OneDriveAuthContext& context,
                                   const PendingAuthState& pending);

}  // namespace bq::cloud_sync::onedrive_auth
