// Where the OneDrive sign-in and token code sends its requests, and what
// it runs against: the data directory, the secret store and the clock. The
// endpoints are fields so that tests point them at the loopback mock; the
// application id comes from the build setting BQ_ONEDRIVE_CLIENT_ID.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/secret_store/secret_store.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::onedrive_auth {

inline constexpr std::string_view kOneDriveSecretService = "Brindlequay.OneDrive.v2";
inline constexpr std::string_view kTokenSessionAccount = "token-session";
inline constexpr std::string_view kPendingAuthAccount = "pending-auth";
inline constexpr std::string_view kAppFolderScope = "Files.ReadWrite.AppFolder";
// Joined by single spaces wherever they are sent.
inline constexpr std::string_view kRequestedScopes =
    "offline_access User.Read Files.ReadWrite.AppFolder";
inline constexpr std::string_view kOneDriveNotConfigured =
    "OneDrive desktop OAuth is not configured in this build";

struct OneDriveEndpoints {
  std::string authorize_url = "https://login.microsoftonline.com/consumers/oauth2/v2.0/authorize";
  std::string token_url = "https://login.microsoftonline.com/consumers/oauth2/v2.0/token";
  // Microsoft Graph v1.0, no trailing slash.
  std::string graph_base = "https://graph.microsoft.com/v1.0";
  std::string client_id;
  // Extra trust anchors (PEM) for every request; the system's when absent.
  std::optional<std::filesystem::path> ca_file;
};

// The endpoints of Microsoft's service with the application id of this build.
OneDriveEndpoints default_onedrive_endpoints();

struct OneDriveAuthContext {
  std::filesystem::path data_dir;
  std::shared_ptr<secret_store::SecretStore> secrets;
  OneDriveEndpoints endpoints = default_onedrive_endpoints();
  // Unix seconds; the system clock when empty.
  std::function<int64_t()> now;
};

// The context's clock, or the system clock (which fails before 1970).
Result<int64_t> onedrive_now(const OneDriveAuthContext& context);

}  // namespace bq::cloud_sync::onedrive_auth
