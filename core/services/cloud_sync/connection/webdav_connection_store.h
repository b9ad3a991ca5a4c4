// The stored WebDAV connection: its settings in
// "cloud_sync/webdav/webdav_connection.json" under the data directory and its
// password in the secret store. Saving, reading back (with or without the
// password), the status the front end shows, removal, and the client a sync
// run builds from what is stored.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/storage_paths.h"
#include "core/net/http_client.h"
#include "core/services/secret_store/secret_store.h"
#include "core/sync/providers/webdav/connection_config.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/error.h"

namespace bq::sync::providers::webdav {
class WebDavClient;
}

namespace bq::cloud_sync::connection {

using domain::WebDavConnectionStatus;
using sync::providers::webdav::WebDavConnectionConfig;

// The secret store entry of the password. Fixed names: two data directories
// of one user share one WebDAV password.
inline constexpr std::string_view kWebDavSecretService = "Brindlequay.WebDAV.v2";
inline constexpr std::string_view kWebDavSecretAccount = "connection-secret";

// The code of the error a save gives for plain http to a private network
// that the user has not confirmed; the form asks and saves again with
// `allow_insecure_http`.
inline constexpr std::string_view kWebDavInsecureHttpCode = "webdav_insecure_http_unconfirmed";

// What the user submits.
struct WebDavConnectionInput {
  std::string server_url;
  std::string username;
  std::string password;
  std::optional<std::string> root_path;
  bool allow_insecure_http = false;
};

// The settings as they are kept in the file.
struct StoredWebDavSettings {
  WebDavConnectionConfig config;
  // The user confirmed plain http to a private network for this connection.
  bool allow_insecure_http = false;
};

// A validated connection with its password (as typed, never trimmed).
struct ResolvedWebDavConnection {
  StoredWebDavSettings settings;
  std::string password;
};

std::filesystem::path webdav_connection_config_path(const std::filesystem::path& data_dir);

// Validates and normalises the input: server URL, root path, user name
// (trimmed), password (not blank), in that order.
Result<ResolvedWebDavConnection> resolve_webdav_connection_input(
    const WebDavConnectionInput& input);

// The status the resolved connection has once stored.
WebDavConnectionStatus webdav_status_from_input(const ResolvedWebDavConnection& resolved);

// Reads and validates the file; any failure is returned.
Result<StoredWebDavSettings> load_webdav_connection_config(const std::filesystem::path& data_dir);

// True when the file exists, else when the secret entry exists; a failing
// secret store counts as false.
bool webdav_connection_exists(secret_store::SecretStore& secrets,
                              const std::filesystem::path& data_dir);

// The stored settings with the password.
Result<ResolvedWebDavConnection> read_webdav_connection_secret(
    secret_store::SecretStore& secrets, const std::filesystem::path& data_dir);

// Never fails: an unreadable file reads as not configured, a failing secret
// store as no secret.
WebDavConnectionStatus read_webdav_connection_status(secret_store::SecretStore& secrets,
                                                     const std::filesystem::path& data_dir);

// Writes the password, then the file (staged and renamed). When the file
// cannot be written the previous secret is put back (or the new one removed
// when there was none), so the old settings never meet the new password.
Result<WebDavConnectionStatus> store_webdav_connection(secret_store::SecretStore& secrets,
                                                       const std::filesystem::path& data_dir,
                                                       const ResolvedWebDavConnection& resolved);

// Removes the secret entry and the file; both are attempted, a file failure
// is reported in preference.
Status delete_webdav_connection(secret_store::SecretStore& secrets,
                                const std::filesystem::path& data_dir);

// The client of a resolved connection.
std::unique_ptr<sync::providers::webdav::WebDavClient> webdav_client_for_connection(
    const ResolvedWebDavConnection& connection,
    std::shared_ptr<sync::storage::CloudRequestGovernor> governor,
    net::HttpClientOptions options = {});

}  // namespace bq::cloud_sync::connection
