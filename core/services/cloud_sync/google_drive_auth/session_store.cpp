#include "core/services/cloud_sync/google_drive_auth/session_store.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/json/pretty_text.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::cloud_sync::google_drive_auth {

// The two halves of a stored session: the secret and the file.
struct TokenSecret {
  std::string access_token;
  std::string refresh_token;
};
BQ_JSON_RECORD(TokenSecret, "TokenSecret", field("access_token", &TokenSecret::access_token),
               field("refresh_token", &TokenSecret::refresh_token))

struct SessionMetadata {
  int64_t expires_at = 0;
  std::optional<std::string> scope;
  std::optional<std::string> account_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
};
BQ_JSON_RECORD(SessionMetadata, "SessionMetadata",
               field("expires_at", &SessionMetadata::expires_at),
               field("scope", &SessionMetadata::scope, null_when_absent),
               field("account_id", &SessionMetadata::account_id, null_when_absent),
               field("email", &SessionMetadata::email, null_when_absent),
               field("display_name", &SessionMetadata::display_name, null_when_absent))

namespace {

constexpr std::string_view kTokenLabel = "Brindle Quay Google Drive session";
constexpr std::string_view kPendingLabel = "Brindle Quay Google Drive sign-in";

Error prefixed(std::string_view prefix, const Error& cause) {
  Error out(std::string(prefix) + cause.display());
  out.code = cause.code;
  return out;
}

// The entry's text; a missing entry is an error of the store's own words.
Result<std::string> read_secret(const GoogleDriveAuthConfig& config, std::string_view account) {
  auto value = BQ_TRY(config.secrets->read(kGoogleSecretService, account));
  if (!value) return fail("no secret is stored");
  return std::move(*value);
}

Result<TokenSecret> parse_token_secret(std::string_view bytes) {
  if (auto direct = json::read_text<TokenSecret>(bytes)) return std::move(*direct);
  const std::optional<std::string> text = utf16le_to_utf8(bytes);
  if (!text) return fail("secret is not valid JSON");
  auto decoded = json::read_text<TokenSecret>(*text);
  if (!decoded) return fail("secret is not valid JSON");
  return std::move(*decoded);
}

bool metadata_file_present(const std::filesystem::path& path) {
  // Attributes of the file, links followed; any failure counts as absent.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace

std::filesystem::path google_drive_session_path(const std::filesystem::path& data_dir) {
  return data_dir / "cloud_sync" / "google_drive" / "google_drive_session.json";
}

std::filesystem::path google_drive_pending_auth_path(const std::filesystem::path& data_dir) {
  return data_dir / "cloud_sync" / "google_drive" / "google_drive_pending_auth.json";
}

Result<GoogleDriveSession> load_google_drive_credentials(const GoogleDriveAuthConfig& config) {
  const auto bytes = BQ_TRY(read_file_bytes(google_drive_session_path(config.data_dir)));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const SessionMetadata metadata = BQ_TRY(json::read_text<SessionMetadata>(text));
  auto secret = read_secret(config, kTokenSessionAccount);
  if (!secret) return fail(prefixed("Google token keyring read failed: ", secret.error()));
  TokenSecret tokens = BQ_TRY(parse_token_secret(*secret));
  GoogleDriveSession session;
  session.access_token = std::move(tokens.access_token);
  session.refresh_token = std::move(tokens.refresh_token);
  session.scope = metadata.scope;
  session.account_id = metadata.account_id;
  session.email = metadata.email;
  session.display_name = metadata.display_name;
  session.expires_at = metadata.expires_at;
  return session;
}

Status save_google_drive_session(const GoogleDriveAuthConfig& config,
                                 const GoogleDriveSession& session) {
  const TokenSecret tokens{session.access_token, session.refresh_token};
  if (auto written = config.secrets->write(kGoogleSecretService, kTokenSessionAccount, kTokenLabel,
                                           json::write(tokens));
      !written) {
    return fail(prefixed("Google token keyring write failed: ", written.error()));
  }
  const SessionMetadata metadata{session.expires_at, session.scope, session.account_id,
                                 session.email, session.display_name};
  // Staged and renamed: a crash mid-write leaves the previous file whole.
  return write_file_atomically(google_drive_session_path(config.data_dir),
                               json::write_pretty(metadata));
}

GoogleDriveConnectionStatus google_drive_connection_status(
    const std::optional<GoogleDriveSession>& session) {
  GoogleDriveConnectionStatus status;
  if (!session) return status;
  status.connected = true;
  status.account_id = session->account_id;
  status.email = session->email;
  status.display_name = session->display_name;
  status.expires_at = session->expires_at;
  status.scopes = drive_signin::split_scopes(session->scope);
  return status;
}

Result<GoogleDriveConnectionStatus> load_google_drive_session(const GoogleDriveAuthConfig& config) {
  if (!metadata_file_present(google_drive_session_path(config.data_dir))) {
    return google_drive_connection_status(std::nullopt);
  }
  GoogleDriveSession session = BQ_TRY(load_google_drive_credentials(config));
  return google_drive_connection_status(session);
}

Result<std::optional<GoogleDriveSession>> load_existing_google_drive_session(
    const GoogleDriveAuthConfig& config) {
  if (!metadata_file_present(google_drive_session_path(config.data_dir))) {
    return std::optional<GoogleDriveSession>();
  }
  auto session = load_google_drive_credentials(config);
  if (!session) {
    return fail(prefixed("Google Drive existing credentials are temporarily unavailable: ",
                         session.error()));
  }
  return std::optional<GoogleDriveSession>(std::move(*session));
}

Status save_google_drive_pending_auth(const GoogleDriveAuthConfig& config,
                                      const PendingAuthState& pending, std::string_view verifier) {
  BQ_CHECK(write_file_atomically(google_drive_pending_auth_path(config.data_dir),
                                 json::write_pretty(pending)));
  if (auto written =
          config.secrets->write(kGoogleSecretService, kPendingAuthAccount, kPendingLabel, verifier);
      !written) {
    return fail(prefixed("Google pending auth keyring write failed: ", written.error()));
  }
  return {};
}

Result<std::string> read_google_drive_pending_verifier(const GoogleDriveAuthConfig& config) {
  auto verifier = read_secret(config, kPendingAuthAccount);
  if (!verifier)
    return fail(prefixed("Google pending auth keyring read failed: ", verifier.error()));
  return std::move(*verifier);
}

void clear_google_drive_pending_auth(const GoogleDriveAuthConfig& config) {
  std::error_code ignored;
  std::filesystem::remove(google_drive_pending_auth_path(config.data_dir), ignored);
  (void)config.secrets->remove(kGoogleSecretService, kPendingAuthAccount);
}

}  // namespace bq::cloud_sync::google_drive_auth
