/*
 * Runs the OAuth side of Google Drive sign-in: it builds the consent URL, trades codes and refresh
 * tokens for access tokens, shapes sessions and revokes them on disconnect. Beginning an
 * authorization stores the state and verifier, and the later code exchange needs that same
 * verifier and redirect URI. Exchange and refresh share one form post and one answer reader, so
 * their failures take the same form. A token answer becomes a session in a separate step that
 * saves nothing; storing or clearing it is another call.
 */
#include "core/services/cloud_sync/google_drive_auth/oauth_requests.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/domain/cloud_errors.h"
#include "core/services/cloud_sync/drive_signin/pkce.h"
#include "core/services/cloud_sync/google_drive_auth/google_http.h"
#include "core/sync/providers/drive_common/drive_request_encoding.h"
#include "core/sync/providers/drive_common/transport_errors.h"
#include "core/sync/records/callback_query.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/error_codes.h"
#include "core/utils/error_record.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::cloud_sync::google_drive_auth {

// The JSON shape of a successful token answer, kept apart from the TokenResponse handed to
// callers. Only access_token is not optional; a refresh answer commonly omits refresh_token.
struct TokenAnswer {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<int64_t> expires_in;
  std::optional<std::string> scope;
};
BQ_JSON_RECORD(TokenAnswer, "TokenResponse", field("access_token", &TokenAnswer::access_token),
               field("refresh_token", &TokenAnswer::refresh_token),
               field("expires_in", &TokenAnswer::expires_in), field("scope", &TokenAnswer::scope))

struct OAuthErrorAnswer {
  // Both members are optional because they are used independently: error becomes the provider
  // code, and error_description becomes context on the message.
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};
BQ_JSON_RECORD(OAuthErrorAnswer, "OAuthErrorResponse", field("error", &OAuthErrorAnswer::error),
               field("error_description", &OAuthErrorAnswer::error_description))

namespace {

constexpr std::string_view kExchangeLabel = "Google Drive token exchange";
constexpr std::string_view kRefreshLabel = "Google Drive token refresh";
constexpr size_t kDescriptionLimit = 240;

// Transport failures and HTTP status failures both pass through here, so callers receive them as
// the same kind of Error.
Error remote_error(domain::CloudRemoteError error) {
  return domain::to_error(domain::file_backed::RemoteFailure{std::move(error)});
}

// A 2xx answer must be readable and parse as a token answer, or the call fails. Any other status
// becomes a remote error built from the status, headers and whatever the body offers.
Result<TokenResponse> read_token_response(const GoogleDriveAuthConfig& config,
                                          net::HttpResponse& response, std::string_view label) {
  const uint16_t status = response.status();
  if (status >= 200 && status < 300) {
    auto body = response.read_all(kGoogleAnswerLimit);
    if (!body) return fail(http_failure_error(body.error()));
    TokenAnswer answer = BQ_TRY(json::read_text<TokenAnswer>(*body));
    return TokenResponse{std::move(answer.access_token), std::move(answer.refresh_token),
                         answer.expires_in, std::move(answer.scope)};
  }
  // Retry-After is relative, so the current time is needed to make it absolute. If the clock
  // fails, its error is returned instead.
  const int64_t now = BQ_TRY(config.now());
  const std::optional<uint64_t> retry_after = oauth_retry_after(response, now);
  const std::optional<std::string> request_id = oauth_request_id(response);
  // A body that cannot be read or exceeds the limit counts as empty here, so the HTTP status is
  // still reported rather than the read failure.
  const std::string body = response.read_all(kGoogleAnswerLimit).value_or(std::string());
  // The parse result is kept instead of being returned on failure, since an error body may be HTML
  // or empty.
  auto parsed = json::read_text<OAuthErrorAnswer>(body);
  std::optional<std::string> code;
  if (parsed && parsed->error) code = parsed->error;
  // A 400 with error "invalid_grant" keeps that code; a 503 with an HTML page gets "503 Service
  // Unavailable".
  if (!code) code = status_line_text(status);
  Error error = remote_error(remote_error_with_provider_code("google_drive", label, status,
                                                             retry_after, request_id, code));
  if (parsed && parsed->error_description) {
    // Collapsing whitespace keeps a multi-line description from spreading over the message, and
    // the prefix limit bounds server text. A description that ends up empty adds no context.
    const std::string cleaned = collapse_unicode_whitespace(*parsed->error_description);
    if (!cleaned.empty()) {
      return fail(std::move(error).context(std::string(label) + ": " +
                                           std::string(utf8_prefix(cleaned, kDescriptionLimit))));
    }
  }
  return fail(std::move(error));
}

Result<TokenResponse> post_token_form(const GoogleDriveAuthConfig& config,
                                      const std::vector<std::pair<std::string, std::string>>& form,
                                      std::string_view label) {
  // Checked before a client is made, so an unconfigured build or setup sends nothing.
  if (!google_oauth_configured(config))
    return fail(Error(error_code::kDriveSignInNotConfigured, std::string(kGoogleNotConfigured)));
  // The client is declared before the response, so it outlives it while read_token_response reads
  // the body.
  auto client = google_http_client(config);
  net::HttpRequest request = google_request(config, "POST", config.endpoints.token_url);
  set_form_body(request, form);
  auto sent = client->send(std::move(request));
  if (!sent) return fail(google_drive_transport_error(label, sent.error()));
  return read_token_response(config, **sent, label);
}

// Stray whitespace around the configured secret, such as a trailing newline, would otherwise be
// percent-encoded into the form and sent as part of it.
std::string trimmed_secret(const GoogleDriveAuthConfig& config) {
  return std::string(trim_unicode_whitespace(config.client_secret));
}

}  // namespace

Result<GoogleDriveAuthorizationRequest> begin_google_drive_authorization(
    const GoogleDriveAuthConfig& config, const std::string& redirect_uri) {
  if (!google_oauth_configured(config))
    return fail(Error(error_code::kDriveSignInNotConfigured, std::string(kGoogleNotConfigured)));
  const std::string state = BQ_TRY(drive_signin::make_oauth_state());
  const std::string verifier = BQ_TRY(drive_signin::make_pkce_verifier());
  const int64_t created_at = BQ_TRY(config.now());
  // The pending state and verifier are saved before the URL is returned, so they exist by the time
  // a callback can arrive. If saving fails, no URL is handed out.
  BQ_CHECK(save_google_drive_pending_auth(config, PendingAuthState{state, redirect_uri, created_at},
                                          verifier));
  // The list is used twice: joined with spaces in the URL by index, and returned with the request.
  // Adding a scope means extending the join below as well.
  const std::vector<std::string> scopes = {std::string(kGoogleDriveFileScope), "openid",
                                           std::string(kGoogleEmailScope)};
  // Only the challenge derived from the verifier goes into the URL; the verifier itself is first
  // sent in the code exchange.
  const std::string challenge = drive_signin::pkce_code_challenge_text(verifier);
  // Offline access asks Google for a refresh token, and the consent prompt makes it issue one
  // again for an account that has already agreed. Without one, a first session cannot be built
  // from the token answer.
  const std::string query = sync::drive_common::encode_drive_query({
      {"client_id", config.client_id},
      {"response_type", "code"},
      {"redirect_uri", redirect_uri},
      {"scope", scopes[0] + " " + scopes[1] + " " + scopes[2]},
      {"state", state},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"access_type", "offline"},
      {"prompt", "consent"},
  });
  return GoogleDriveAuthorizationRequest{config.endpoints.authorize_url + "?" + query, state,
                                         redirect_uri, scopes};
}

// The redirect URI must equal the one in the authorization URL and the verifier must match its
// challenge, or the server rejects the code.
Result<TokenResponse> exchange_google_drive_authorization_code(const GoogleDriveAuthConfig& config,
                                                               std::string_view code,
                                                               std::string_view verifier,
                                                               std::string_view redirect_uri) {
  return post_token_form(config,
                         {{"client_id", config.client_id},
                          {"client_secret", trimmed_secret(config)},
                          {"code", std::string(code)},
                          {"code_verifier", std::string(verifier)},
                          {"redirect_uri", std::string(redirect_uri)},
                          {"grant_type", "authorization_code"}},
                         kExchangeLabel);
}

Result<TokenResponse> request_google_drive_token_refresh(const GoogleDriveAuthConfig& config,
                                                         std::string_view refresh_token) {
  return post_token_form(config,
                         {{"client_id", config.client_id},
                          {"client_secret", trimmed_secret(config)},
                          {"refresh_token", std::string(refresh_token)},
                          {"grant_type", "refresh_token"}},
                         kRefreshLabel);
}

// Merges a token answer with the session it replaces. Values in the answer win; a missing refresh
// token or scope is carried over from the previous session, and with no refresh token from either
// source the call fails.
Result<GoogleDriveSession> google_drive_session_from_token_response(
    const GoogleDriveAuthConfig& config, const TokenResponse& response,
    const std::optional<GoogleDriveSession>& previous) {
  GoogleDriveSession session;
  if (response.refresh_token) {
    session.refresh_token = *response.refresh_token;
  } else if (previous) {
    session.refresh_token = previous->refresh_token;
  } else {
    return fail("Google token response did not include refresh_token");
  }
  const int64_t now = BQ_TRY(config.now());
  // The lifetime is stored as an absolute time, with one hour assumed if none is given: at now
  // 1000, an answer without expires_in expires at 4600.
  session.expires_at = now + response.expires_in.value_or(3600);
  session.scope = response.scope ? response.scope : (previous ? previous->scope : std::nullopt);
  // The token answer carries no profile, so account details survive a refresh only through this
  // copy.
  if (previous) {
    session.account_id = previous->account_id;
    session.email = previous->email;
    session.display_name = previous->display_name;
  }
  session.access_token = response.access_token;
  return session;
}

bool has_google_drive_file_scope(const std::optional<std::string>& scope) {
  if (!scope) return false;
  // Whole tokens are compared, so a longer scope that merely begins with the wanted one does not
  // count. A missing scope gives false.
  for (std::string_view token : split_unicode_whitespace(*scope)) {
    if (token == kGoogleDriveFileScope) return true;
  }
  return false;
}

// Tries to revoke the grant at Google, then removes the local session and pending sign-in whatever
// the outcome, so being offline does not block a disconnect. The session is loaded first because
// revocation needs its refresh token.
void clear_google_drive_credentials(const GoogleDriveAuthConfig& config) {
  if (auto session = load_google_drive_credentials(config)) {
    std::optional<Error> error;
    auto client = google_http_client(config);
    net::HttpRequest request = google_request(config, "POST", config.endpoints.revoke_url);
    set_form_body(request, {{"token", session->refresh_token}});
    auto sent = client->send(std::move(request));
    if (!sent) {
      error = http_failure_error(sent.error());
    } else {
      const uint16_t status = (*sent)->status();
      // Google answers 400 for a token that is already expired or revoked, so that status counts
      // as done and is not logged.
      if (!((status >= 200 && status < 300) || status == 400)) {
        const std::string body = (*sent)->read_all(kGoogleAnswerLimit).value_or(std::string());
        error =
            Error("Google Drive token revocation failed: " + status_line_text(status) + " " + body);
      }
    }
    if (error) {
      log::warn("Google Drive remote token revocation failed during disconnect: {}",
                error->display());
    }
  }
  // The error_code overloads report through this variable instead of throwing, and each removal
  // runs even if an earlier one failed.
  std::error_code ignored;
  std::filesystem::remove(google_drive_session_path(config.data_dir), ignored);
  std::filesystem::remove(google_drive_pending_auth_path(config.data_dir), ignored);
  (void)config.secrets->remove(kGoogleSecretService, kTokenSessionAccount);
  (void)config.secrets->remove(kGoogleSecretService, kPendingAuthAccount);
}

Status store_or_clear_google_drive_session(const GoogleDriveAuthConfig& config,
                                           const std::optional<GoogleDriveSession>& session) {
  if (session) return save_google_drive_session(config, *session);
  // An absent session means a full disconnect, including the network call for revocation when a
  // session is stored. This branch reports success even if revocation failed.
  clear_google_drive_credentials(config);
  return {};
}

Result<std::string> decode_query_component(std::string_view component) {
  // The sign-in callback's decoder is the one rule for query components.
  return sync::records::decode_callback_query_component(component);
}

Error google_drive_transport_error(std::string_view operation, const net::HttpFailure& failure) {
  // If the failure came before sending or while connecting, the server cannot have acted on the
  // request. Otherwise, as with a timeout while awaiting the answer, the outcome is unknown and
  // the flag passed below is true.
  const bool known = failure.before_send || failure.connect_failed;
  return remote_error(sync::drive_common::classify_http_transport_error(
      "google_drive", operation, failure, !known, std::nullopt));
}

domain::CloudRemoteError remote_error_with_provider_code(
    std::string_view provider, std::string_view operation, uint16_t status,
    std::optional<uint64_t> retry_after, const std::optional<std::string>& request_id,
    const std::optional<std::string>& provider_code) {
  domain::CloudRemoteError error = sync::storage::remote_error_from_http_status(
      provider, status, operation, retry_after, request_id);
  // The status sets the error first, then the provider code adjusts it in place, so this step must
  // come second.
  sync::storage::refine_remote_error_code(error, operation, provider_code);
  return error;
}

}  // namespace bq::cloud_sync::google_drive_auth
