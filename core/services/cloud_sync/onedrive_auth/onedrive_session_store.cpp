/*
 * Splits a OneDrive session between two places and joins it again: the tokens go as one JSON
 * secret into context.secrets, the expiry, scope and identity into a JSON file under
 * context.data_dir. The session file decides whether a session exists at all; once it is there, a
 * missing or unreadable secret is an error and not a signed-out state. A sign-in under way is kept
 * the same way, with its state in a second file and its verifier under a second secret entry, so
 * it can be dropped without touching the session.
 */
#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/json/pretty_text.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::cloud_sync::onedrive_auth {

namespace {

constexpr std::string_view kSecretNotJson = "secret is not valid JSON";
constexpr std::string_view kNoEntry = "no such entry in the secret store";

// Puts context before the cause's display text and keeps its code, so a caller that branches on
// the code still can after the wrapping. The other fields of the cause are not carried over.
Error prefixed(std::string_view prefix, const Error& cause) {
  Error out(fmt::format("{}{}", prefix, cause.display()));
  out.code = cause.code;
  return out;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = BQ_TRY(read_file_bytes(path));
  return std::string(bytes.begin(), bytes.end());
}

// Accepts the secret as UTF-8 JSON or as the same JSON in UTF-16LE. UTF-8 is tried first; UTF-16LE
// text has a zero byte after each ASCII character, so it fails that parse and reaches the second.
// Both failures give one fixed text, so no part of the secret can end up in an error message.
Result<OneDriveTokenSecret> parse_token_secret(std::string_view bytes) {
  if (auto direct = json::read_text<OneDriveTokenSecret>(bytes)) return std::move(*direct);
  const auto decoded = utf16le_to_utf8(bytes);
  if (!decoded) return fail(std::string(kSecretNotJson));
  auto wide = json::read_text<OneDriveTokenSecret>(*decoded);
  if (!wide) return fail(std::string(kSecretNotJson));
  return std::move(*wide);
}

// Uses the error_code form, which does not throw for a file system error. A status that cannot be
// read counts as absent, the same as a missing file.
bool session_file_present(const std::filesystem::path& data_dir) {
  std::error_code ec;
  const auto status = std::filesystem::status(onedrive_session_path(data_dir), ec);
  return !ec && std::filesystem::exists(status);
}

void remove_ignoring_failure(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

std::filesystem::path onedrive_session_path(const std::filesystem::path& data_dir) {
  return data_dir / "cloud_sync" / "onedrive" / "onedrive_session.json";
}

std::filesystem::path onedrive_pending_auth_path(const std::filesystem::path& data_dir) {
  return data_dir / "cloud_sync" / "onedrive" / "onedrive_pending_auth.json";
}

// Reads the file before the secret store, so a missing or malformed file fails without a keyring
// access. Both halves must load; no partly filled session is returned.
Result<OneDriveSession> load_onedrive_credentials(const OneDriveAuthContext& context) {
  const std::string text = BQ_TRY(read_text_file(onedrive_session_path(context.data_dir)));
  const OneDriveSessionMetadata metadata = BQ_TRY(json::read_text<OneDriveSessionMetadata>(text));
  auto stored = context.secrets->read(kOneDriveSecretService, kTokenSessionAccount);
  if (!stored) return fail(prefixed("OneDrive token keyring read failed: ", stored.error()));
  // The store's answer has two levels: the outer one fails when the store could not be read, the
  // inner one is empty when it was read but holds no such entry. Both get the same prefix, so only
  // the tail of the text tells them apart.
  if (!*stored) return fail(fmt::format("OneDrive token keyring read failed: {}", kNoEntry));
  const OneDriveTokenSecret secret = BQ_TRY(parse_token_secret(**stored));
  OneDriveSession session;
  session.access_token = secret.access_token;
  session.refresh_token = secret.refresh_token;
  session.expires_at = metadata.expires_at;
  session.scope = metadata.scope;
  session.account_id = metadata.account_id;
  session.display_name = metadata.display_name;
  session.user_principal_name = metadata.user_principal_name;
  return session;
}

// When the secret cannot be written the function returns before it touches the file. After a first
// sign-in that fails this way there is still no session file, so the status stays not connected.
Status save_onedrive_session(const OneDriveAuthContext& context, const OneDriveSession& session) {
  const OneDriveTokenSecret secret{session.access_token, session.refresh_token};
  auto written = context.secrets->write(kOneDriveSecretService, kTokenSessionAccount,
                                        "Brindle Quay OneDrive session", json::write(secret));
  if (!written) return fail(prefixed("OneDrive token keyring write failed: ", written.error()));
  const OneDriveSessionMetadata metadata{session.expires_at, session.scope, session.account_id,
                                         session.display_name, session.user_principal_name};
  return write_file_atomically(onedrive_session_path(context.data_dir),
                               json::write_pretty(metadata));
}

// Copies no token into the status, so the result can be reported outside. The stored scope text is
// split into a list; without a session the default status is returned.
OneDriveConnectionStatus onedrive_connection_status(const std::optional<OneDriveSession>& session) {
  OneDriveConnectionStatus status;
  if (!session) return status;
  status.connected = true;
  status.account_id = session->account_id;
  status.display_name = session->display_name;
  status.user_principal_name = session->user_principal_name;
  status.expires_at = session->expires_at;
  status.scopes = drive_signin::split_scopes(session->scope);
  return status;
}

Result<OneDriveConnectionStatus> load_onedrive_session(const OneDriveAuthContext& context) {
  if (!session_file_present(context.data_dir)) return OneDriveConnectionStatus{};
  return onedrive_connection_status(BQ_TRY(load_onedrive_credentials(context)));
}

// Keeps "no session" apart from "session not readable right now". Callers must not treat the error
// as empty: passing none to store_or_clear_onedrive_session would delete credentials that may only
// be unavailable for the moment.
Result<std::optional<OneDriveSession>> load_existing_onedrive_session(
    const OneDriveAuthContext& context) {
  if (!session_file_present(context.data_dir)) return std::nullopt;
  auto session = load_onedrive_credentials(context);
  if (!session) {
    return fail(
        prefixed("OneDrive existing credentials are temporarily unavailable: ", session.error()));
  }
  return std::optional<OneDriveSession>(std::move(*session));
}

// The clearing branch reports success even when a removal failed, because
// clear_onedrive_credentials returns nothing.
Status store_or_clear_onedrive_session(const OneDriveAuthContext& context,
                                       const std::optional<OneDriveSession>& session) {
  if (session) return save_onedrive_session(context, *session);
  clear_onedrive_credentials(context);
  return {};
}

// The session file goes first: without it the loaders report no session, even if removing a secret
// entry then fails. Each removal is tried whatever became of the one before.
void clear_onedrive_credentials(const OneDriveAuthContext& context) {
  remove_ignoring_failure(onedrive_session_path(context.data_dir));
  remove_ignoring_failure(onedrive_pending_auth_path(context.data_dir));
  (void)context.secrets->remove(kOneDriveSecretService, kTokenSessionAccount);
  (void)context.secrets->remove(kOneDriveSecretService, kPendingAuthAccount);
}

void clear_onedrive_pending_auth(const OneDriveAuthContext& context) {
  remove_ignoring_failure(onedrive_pending_auth_path(context.data_dir));
  (void)context.secrets->remove(kOneDriveSecretService, kPendingAuthAccount);
}

// Only reads the verifier; the entry stays until delete_onedrive_pending_verifier or one of the
// clear functions removes it.
Result<std::string> read_onedrive_pending_verifier(const OneDriveAuthContext& context) {
  auto stored = context.secrets->read(kOneDriveSecretService, kPendingAuthAccount);
  if (!stored) return fail(prefixed("OneDrive pending auth keyring read failed: ", stored.error()));
  if (!*stored) return fail(fmt::format("OneDrive pending auth keyring read failed: {}", kNoEntry));
  return std::move(**stored);
}

// Unlike clear_onedrive_pending_auth this reports a failed removal, for callers that must know the
// verifier is gone before they go on. The pending file is left alone.
Status delete_onedrive_pending_verifier(const OneDriveAuthContext& context) {
  auto removed = context.secrets->remove(kOneDriveSecretService, kPendingAuthAccount);
  if (!removed) {
    return fail(prefixed("OneDrive pending auth keyring delete failed: ", removed.error()));
  }
  return {};
}

Status write_onedrive_pending_auth(const OneDriveAuthContext& context,
                                   const PendingAuthState& pending) {
  return write_file_atomically(onedrive_pending_auth_path(context.data_dir),
                               json::write_pretty(pending));
}

}  // namespace bq::cloud_sync::onedrive_auth
