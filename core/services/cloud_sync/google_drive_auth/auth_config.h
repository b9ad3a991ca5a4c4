// What every Google Drive sign-in, token and storage call is given: the
// data directory and secret store that hold the session, the OAuth client
// registration (build settings), Google's endpoints, the trust store and
// the clock. Tests point the endpoints and the trust store at their mocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/services/secret_store/secret_store.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::google_drive_auth {

struct GoogleEndpoints {
  std::string authorize_url = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token_url = "https://oauth2.googleapis.com/token";
  std::string revoke_url = "https://oauth2.googleapis.com/revoke";
  std::string userinfo_url = "https://openidconnect.googleapis.com/v1/userinfo";
  // Drive v3 API base and upload base, without a trailing "/".
  std::string api_base = "https://www.googleapis.com/drive/v3";
  std::string upload_base = "https://www.googleapis.com/upload/drive/v3";
  // The hosts whose 401 answers earn one token refresh and retry: the main
  // API host and the content host ("host" or "host:port").
  std::vector<std::string> trusted_api_hosts = {"www.googleapis.com", "content.googleapis.com"};
};

// Unix seconds; an error when the clock reads before 1970.
using UnixClock = std::function<Result<int64_t>()>;
Result<int64_t> system_unix_seconds();

struct GoogleDriveAuthConfig {
  std::filesystem::path data_dir;
  // Never null; outlives every call made with this configuration.
  secret_store::SecretStore* secrets = nullptr;
  // Build settings by default; a trimmed-empty secret means "not configured".
  std::string client_id;
  std::string client_secret;
  GoogleEndpoints endpoints;
  // Extra trust anchors for every request (the tests' CA).
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds request_timeout{30000};
  UnixClock now = system_unix_seconds;
};

// Client id and secret from the build settings BQ_GOOGLE_OAUTH_CLIENT_ID and
// BQ_GOOGLE_OAUTH_CLIENT_SECRET, Google's endpoints, the system clock.
GoogleDriveAuthConfig default_google_drive_auth_config(const std::filesystem::path& data_dir,
                                                       secret_store::SecretStore& secrets);

// True when the client secret is not blank.
bool google_oauth_configured(const GoogleDriveAuthConfig& config);

inline constexpr std::string_view kGoogleNotConfigured =
    "Google Drive desktop OAuth is not configured in this build";

}  // namespace bq::cloud_sync::google_drive_auth
