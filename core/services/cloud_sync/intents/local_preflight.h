// The checks made before a provider run that no retry over the network can
// cure: network, local-network permission, credentials, a writable staging
// directory and the sign-in's permission scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq::services::cloud_sync {

enum class LocalPreflightFailureKind {
  NetworkUnavailable,
  NetworkPolicyRestricted,
  LocalNetworkPermissionRequired,
  CredentialUnavailable,
  CredentialTemporarilyUnavailable,
  PrivateStagingUnavailable,
  OAuthScopeMissing,
};

// "network_unavailable", ... : the error class the kind stands for.
std::string_view local_preflight_error_class(LocalPreflightFailureKind kind);

struct LocalPreflightFailure {
  std::string error_class;
  LocalPreflightFailureKind kind = LocalPreflightFailureKind::NetworkUnavailable;
  bool operator==(const LocalPreflightFailure&) const = default;
};

struct LocalPreflightReport {
  std::string provider;
  // The checks started, in order; the first failure ends the list.
  std::vector<std::string> checks;
  std::optional<LocalPreflightFailure> failure;
};

struct LocalPreflightInput {
  // "s3", "icloud", "onedrive", "webdav" or "google_drive".
  std::string provider;
  bool network_available = false;
  bool check_local_network_permission = false;
  bool local_network_permitted = false;
  bool credentials_available = false;
  bool oauth_scope_granted = false;
  std::filesystem::path staging_directory;
};

// Never fails: every problem becomes the report's failure.
LocalPreflightReport run_local_preflight(const LocalPreflightInput& input);

}  // namespace bq::services::cloud_sync
