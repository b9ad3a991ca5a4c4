/*
 * Keeps a WebDAV connection in two halves: server, root path and user name in a JSON file, the
 * password in the secret store. Input from the user and content read from the file pass through
 * the same validation, so both end up in the same normalised form. Storing writes the password
 * first and the file second, and puts the old password back if the file fails. A connection can be
 * read back in full only when both halves are present, while the status reports each half
 * separately.
 */
#include "core/services/cloud_sync/connection/webdav_connection_store.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/json/pretty_text.h"
#include "core/json/record.h"
#include "core/net/url_host.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::cloud_sync::connection {

// The file's members, in the order they are written.
struct WebDavConnectionFile {
  std::string server_url;
  // An absent root path is written as an explicit null, unlike allow_insecure_http, which is given
  // no such option.
  std::optional<std::string> root_path;
  std::string username;
  // Set only when plain http was confirmed; a file without this member is read as false.
  std::optional<bool> allow_insecure_http;
};
BQ_JSON_RECORD(WebDavConnectionFile, "WebDavConnectionConfig",
               field("server_url", &WebDavConnectionFile::server_url),
               field("root_path", &WebDavConnectionFile::root_path, null_when_absent),
               field("username", &WebDavConnectionFile::username),
               field("allow_insecure_http", &WebDavConnectionFile::allow_insecure_http))

namespace {

constexpr std::string_view kSecretLabel = "Brindle Quay WebDAV password";

// Passes the user's confirmation of plain http to the validator, along with the resolver it uses
// to look up host addresses.
sync::providers::webdav::WebDavServerUrlRules url_rules(bool allow_insecure_http) {
  sync::providers::webdav::WebDavServerUrlRules rules;
  rules.private_http_confirmed = allow_insecure_http;
  rules.resolve = net::resolve_host_addresses;
  return rules;
}

// Returns the trimmed text, so " ann " is kept as "ann"; text made only of blanks is an error that
// names the field.
Result<std::string> require_trimmed_text(std::string_view text, std::string_view label) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return fail(std::string(label) + " is required");
  return std::string(trimmed);
}

// Validates what the file or the user gives, in the order URL, root path,
// user name.
Result<StoredWebDavSettings> validate_settings(std::string_view server_url,
                                               const std::optional<std::string>& root_path,
                                               std::string_view username,
                                               bool allow_insecure_http) {
  namespace webdav = sync::providers::webdav;
  // On success this holds the validator's form of the URL, and that form is what gets stored, not
  // the text as entered.
  auto url = webdav::validate_webdav_server_url(server_url, url_rules(allow_insecure_http));
  if (!url) {
    // Plain http that would pass once confirmed gets a code of its own, so
    // the form can ask instead of showing a dead end.
    if (!allow_insecure_http && webdav::validate_webdav_server_url(server_url, url_rules(true))) {
      Error error = url.error();
      error.code = std::string(kWebDavInsecureHttpCode);
      return fail(std::move(error));
    }
    return fail(url.error());
  }
  std::optional<std::string_view> root_view;
  // The view points into the caller's string, which lives until the validation below is done.
  if (root_path) root_view = *root_path;
  StoredWebDavSettings settings;
  settings.config.server_url = std::move(*url);
  settings.config.root_path = BQ_TRY(webdav::validate_webdav_root_path(root_view));
  settings.config.username = BQ_TRY(require_trimmed_text(username, "WebDAV username"));
  settings.allow_insecure_http = allow_insecure_http;
  return settings;
}

std::string settings_file_text(const StoredWebDavSettings& settings) {
  WebDavConnectionFile file;
  file.server_url = settings.config.server_url;
  file.root_path = settings.config.root_path;
  file.username = settings.config.username;
  // Left unset when false, so the stored file mentions the permission only where it was given.
  if (settings.allow_insecure_http) file.allow_insecure_http = true;
  return json::write_pretty(file);
}

// Builds a new error from the display text and copies the code over, so callers can still tell
// errors apart by code after the prefix is added.
Error with_prefix(std::string prefix, const Error& error) {
  Error out(std::move(prefix) + error.display());
  out.code = error.code;
  return out;
}

}  // namespace

std::filesystem::path webdav_connection_config_path(const std::filesystem::path& data_dir) {
  return data_dir / "cloud_sync" / "webdav" / "webdav_connection.json";
}

Result<ResolvedWebDavConnection> resolve_webdav_connection_input(
    const WebDavConnectionInput& input) {
  ResolvedWebDavConnection resolved;
  resolved.settings = BQ_TRY(validate_settings(input.server_url, input.root_path, input.username,
                                               input.allow_insecure_http));
  // Trimming serves only to detect a blank password. The password is kept exactly as typed, since
  // blanks at its ends may belong to it: " pw " stays " pw ".
  if (trim_unicode_whitespace(input.password).empty()) {
    return fail("WebDAV password is required");
  }
  resolved.password = input.password;
  return resolved;
}

// Describes the connection as it would look once stored, without touching file or secret store, so
// the account id is known before anything is written.
WebDavConnectionStatus webdav_status_from_input(const ResolvedWebDavConnection& resolved) {
  WebDavConnectionStatus status;
  status.configured = true;
  status.has_secret = true;
  status.server_url = resolved.settings.config.server_url;
  status.root_path = resolved.settings.config.root_path;
  status.username = resolved.settings.config.username;
  // Must come after the fields above, because the id is derived from the status itself.
  status.account_id = domain::webdav_account_id(status);
  return status;
}

Result<StoredWebDavSettings> load_webdav_connection_config(const std::filesystem::path& data_dir) {
  const auto bytes = BQ_TRY(read_file_bytes(webdav_connection_config_path(data_dir)));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const WebDavConnectionFile file = BQ_TRY(json::read_text<WebDavConnectionFile>(text));
  // The content is validated again on every load, so an edited file has to meet the same rules as
  // fresh input. A missing permission counts as not given.
  return validate_settings(file.server_url, file.root_path, file.username,
                           file.allow_insecure_http.value_or(false));
}

// Either half is enough, even a file that no longer loads. A secret store that cannot be read
// counts as holding no secret.
bool webdav_connection_exists(secret_store::SecretStore& secrets,
                              const std::filesystem::path& data_dir) {
  std::error_code ec;
  if (std::filesystem::exists(webdav_connection_config_path(data_dir), ec)) return true;
  auto secret = secrets.read(kWebDavSecretService, kWebDavSecretAccount);
  return secret && secret->has_value();
}

Result<ResolvedWebDavConnection> read_webdav_connection_secret(
    secret_store::SecretStore& secrets, const std::filesystem::path& data_dir) {
  auto settings = load_webdav_connection_config(data_dir);
  // Any load failure, be it a missing, malformed or invalid file, gives this one message; the
  // underlying error is not passed on.
  if (!settings) return fail("WebDAV is not configured. Configure WebDAV first.");
  auto secret = secrets.read(kWebDavSecretService, kWebDavSecretAccount);
  constexpr std::string_view kPrefix = "WebDAV secret is unavailable: WebDAV keyring read failed: ";
  if (!secret) return fail(with_prefix(std::string(kPrefix), secret.error()));
  // A successful read with no value means that the store works but holds no password, so it gets
  // its own ending after the shared prefix.
  if (!secret->has_value()) return fail(std::string(kPrefix) + "no secret is stored");
  ResolvedWebDavConnection out;
  out.settings = std::move(*settings);
  out.password = std::move(**secret);
  return out;
}

// Has no error result: a file that does not load leaves `configured` and the account id unset, and
// a failed secret read shows as has_secret being false.
WebDavConnectionStatus read_webdav_connection_status(secret_store::SecretStore& secrets,
                                                     const std::filesystem::path& data_dir) {
  WebDavConnectionStatus status;
  if (auto settings = load_webdav_connection_config(data_dir)) {
    status.configured = true;
    status.server_url = settings->config.server_url;
    status.root_path = settings->config.root_path;
    status.username = settings->config.username;
    status.account_id = domain::webdav_account_id(status);
  }
  auto secret = secrets.read(kWebDavSecretService, kWebDavSecretAccount);
  status.has_secret = secret && secret->has_value();
  return status;
}

Result<WebDavConnectionStatus> store_webdav_connection(secret_store::SecretStore& secrets,
                                                       const std::filesystem::path& data_dir,
                                                       const ResolvedWebDavConnection& resolved) {
  // Kept to put back if the file cannot follow the new password.
  auto previous_secret = secrets.read(kWebDavSecretService, kWebDavSecretAccount);
  if (auto written = secrets.write(kWebDavSecretService, kWebDavSecretAccount, kSecretLabel,
                                   resolved.password);
      !written) {
    return fail(with_prefix("WebDAV keyring write failed: ", written.error()));
  }
  // Comes after the password, so a keyring failure leaves the existing file untouched. The atomic
  // write keeps the old file whole if this step fails.
  if (auto file = write_file_atomically(webdav_connection_config_path(data_dir),
                                        settings_file_text(resolved.settings));
      !file) {
    Status restored;
    if (previous_secret && previous_secret->has_value()) {
      restored = secrets.write(kWebDavSecretService, kWebDavSecretAccount, kSecretLabel,
                               **previous_secret);
    } else if (previous_secret) {
      restored = secrets.remove(kWebDavSecretService, kWebDavSecretAccount);
    } else {
      // The old password is unknown, so nothing can be put back. This is reported as a failed
      // restore, and the new password remains in the store.
      restored =
          fail(with_prefix("the previous password could not be read: ", previous_secret.error()));
    }
    if (!restored) {
      return fail(
          file.error().display() +
          "; additionally failed to restore the previous password: " + restored.error().display());
    }
    return fail(file.error());
  }
  // Reads the result back instead of echoing the input. If the file does not load, the account id
  // is missing and the save flow refuses to select the account.
  return read_webdav_connection_status(secrets, data_dir);
}

Status delete_webdav_connection(secret_store::SecretStore& secrets,
                                const std::filesystem::path& data_dir) {
  std::optional<Error> secret_error;
  // An error here is remembered but does not stop the deletion, so the file is removed even when
  // the keyring refuses.
  if (auto removed = secrets.remove(kWebDavSecretService, kWebDavSecretAccount); !removed) {
    secret_error = with_prefix("WebDAV keyring delete failed: ", removed.error());
  }
  std::error_code ec;
  // A file that does not exist is no error for this call, so deleting works when nothing was
  // configured. A real file error takes precedence over the remembered keyring error.
  std::filesystem::remove(webdav_connection_config_path(data_dir), ec);
  if (ec) return fail(Error::from_error_code(ec));
  if (secret_error) return fail(std::move(*secret_error));
  return {};
}

// Expects a connection that is already validated and adds no checks of its own. The caller chooses
// the governor, which is how the probe can use one without limits.
std::unique_ptr<sync::providers::webdav::WebDavClient> webdav_client_for_connection(
    const ResolvedWebDavConnection& connection,
    std::shared_ptr<sync::storage::CloudRequestGovernor> governor, net::HttpClientOptions options) {
  const WebDavConnectionConfig& config = connection.settings.config;
  return sync::providers::webdav::new_webdav_client(config.server_url, config.username,
                                                    connection.password, config.root_path,
                                                    std::move(governor), std::move(options));
}

}  // namespace bq::cloud_sync::connection
