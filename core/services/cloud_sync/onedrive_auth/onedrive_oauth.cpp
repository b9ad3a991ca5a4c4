/*
 * Runs the OAuth authorization-code flow with PKCE for OneDrive and keeps the resulting access
 * token usable. Sign-in starts by storing a verifier and a pending record and returning a browser
 * URL; the returned code is then exchanged for tokens, which become a session that a Graph profile
 * lookup can label with an account. Later token requests load the saved session and either reuse
 * its access token or refresh it and save the result. Code exchange and refresh share one POST
 * helper and one response reader, so both report failures the same way.
 */
#include "core/services/cloud_sync/onedrive_auth/onedrive_oauth.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include "core/domain/cloud_errors.h"
#include "core/domain/storage_paths.h"
#include "core/services/cloud_sync/drive_signin/pkce.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_errors.h"
#include "core/sync/providers/onedrive/graph_request.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::cloud_sync::onedrive_auth {

namespace {

namespace graph = sync::providers::onedrive;

constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::chrono::seconds kConnectTimeout{10};
// 1 << 20 is 1,048,576 bytes, the limit handed to each body read here, for token and profile
// answers alike.
constexpr size_t kTokenBodyLimit = 1 << 20;
// Seconds before expiry at which a stored token already counts as stale, so a caller is not handed
// one that runs out during its request.
constexpr int64_t kRefreshMargin = 120;
// Lifetime in seconds assumed when the token response carries no expires_in.
constexpr int64_t kDefaultLifetime = 3600;

struct OAuthErrorResponse {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};
BQ_JSON_RECORD(OAuthErrorResponse, "OAuthErrorResponse", field("error", &OAuthErrorResponse::error),
               field("error_description", &OAuthErrorResponse::error_description))

struct GraphMeResponse {
  std::optional<std::string> id;
  std::optional<std::string> userPrincipalName;
  std::optional<std::string> displayName;
};
BQ_JSON_RECORD(GraphMeResponse, "GraphMeResponse", field("id", &GraphMeResponse::id),
               field("userPrincipalName", &GraphMeResponse::userPrincipalName),
               field("displayName", &GraphMeResponse::displayName))

std::string encode(std::string_view text) { return domain::percent_encode_unreserved(text); }

// Builds both the query string of the authorization URL and the bodies of token requests. Only
// values are percent-encoded; keys are copied as they are, so they must be literals that need no
// escaping. The pairs hold views, which have to stay alive only until the call returns, because
// the result owns its text.
std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each pair adds at least '=', so a non-empty string means a pair came before:
    // {"a","1"},{"b","2"} gives a=1&b=2.
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    out += encode(value);
  }
  return out;
}

net::HttpClient oauth_client(const OneDriveAuthContext& context) {
  net::HttpClientOptions options;
  options.connect_timeout = kConnectTimeout;
  options.ca_file = context.endpoints.ca_file;
  return net::HttpClient(options);
}

// A failure to get any answer becomes a transport error here; once there is an answer, its status
// and body are judged by read_onedrive_token_response. The operation text ends up in the error, so
// it should name the step for the reader.
Result<TokenResponse> post_token_form(const OneDriveAuthContext& context, std::string body,
                                      std::string_view operation) {
  net::HttpClient client = oauth_client(context);
  net::HttpRequest request;
  request.method = "POST";
  request.url = context.endpoints.token_url;
  request.timeout = kRequestTimeout;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.headers.push_back({"Accept", "application/json"});
  request.body = std::move(body);
  auto response = client.send(std::move(request));
  if (!response) return fail(onedrive_transport_error(operation, response.error()));
  return read_onedrive_token_response(context, **response, operation);
}

// Flattens server text to a single bounded line for an error message. The trimmed and cut views
// point into the local collapsed string, so the result must be copied into a new string before
// returning. Text made only of whitespace comes back empty, which the caller tests for.
std::string short_description(std::string_view description) {
  const std::string collapsed = collapse_unicode_whitespace(description);
  return std::string(utf8_prefix(trim_unicode_whitespace(collapsed), 240));
}

}  // namespace

Result<OneDriveAuthorizationRequest> begin_onedrive_authorization(
    const OneDriveAuthContext& context, std::string_view redirect_uri) {
  const std::string& client_id = context.endpoints.client_id;
  // Whitespace alone counts as unconfigured, and the check comes first so that nothing is stored
  // for a sign-in that cannot start.
  if (trim_unicode_whitespace(client_id).empty())
    return fail(Error(error_code::kDriveSignInNotConfigured, std::string(kOneDriveNotConfigured)));
  const std::string state = BQ_TRY(drive_signin::make_oauth_state());
  const std::string verifier = BQ_TRY(drive_signin::make_pkce_verifier());
  const std::string challenge = drive_signin::pkce_code_challenge_text(verifier);
  const int64_t created_at = BQ_TRY(onedrive_now(context));
  // The verifier goes to the secret store and never into the URL, which carries only the challenge
  // derived from it. It is written before the pending record, so a failed write here leaves no new
  // record without its verifier.
  auto stored = context.secrets->write(kOneDriveSecretService, kPendingAuthAccount,
                                       "Brindle Quay OneDrive sign-in", verifier);
  if (!stored) {
    Error error(
        fmt::format("OneDrive pending auth keyring write failed: {}", stored.error().display()));
    return fail(std::move(error));
  }
  BQ_CHECK(write_onedrive_pending_auth(
      context, PendingAuthState{state, std::string(redirect_uri), created_at}));
  OneDriveAuthorizationRequest request;
  request.authorization_url = context.endpoints.authorize_url + "?" +
                              form({{"client_id", client_id},
                                    {"response_type", "code"},
                                    {"redirect_uri", redirect_uri},
                                    {"scope", kRequestedScopes},
                                    {"state", state},
                                    {"code_challenge", challenge},
                                    {"code_challenge_method", "S256"},
                                    {"prompt", "select_account"}});
  request.state = state;
  request.redirect_uri = std::string(redirect_uri);
  request.scopes = drive_signin::split_scopes(std::string(kRequestedScopes));
  return request;
}

// The redirect URI must equal the one sent in the authorization request, and the verifier must be
// the one whose challenge was sent, or the server refuses the code. Nothing is saved here; the
// caller still has to turn the tokens into a session.
Result<TokenResponse> exchange_onedrive_authorization_code(const OneDriveAuthContext& context,
                                                           std::string_view code,
                                                           std::string_view code_verifier,
                                                           std::string_view redirect_uri) {
  return post_token_form(context,
                         form({{"client_id", context.endpoints.client_id},
                               {"scope", kRequestedScopes},
                               {"code", code},
                               {"redirect_uri", redirect_uri},
                               {"grant_type", "authorization_code"},
                               {"code_verifier", code_verifier}}),
                         "OneDrive token exchange");
}

Result<TokenResponse> read_onedrive_token_response(const OneDriveAuthContext& context,
                                                   net::HttpResponse& response,
                                                   std::string_view operation) {
  const uint16_t status = response.status();
  if (status < 200 || status > 299) {
    const int64_t now = BQ_TRY(onedrive_now(context));
    // The Graph reading of Retry-After and request ids, and the body read
    // for the OAuth error; the code refinement is the same for both.
    std::string body;
    // A failed read is tolerated: the body stays empty, the OAuth fields stay unset, and the error
    // is built from the status and headers alone.
    if (auto read = response.read_all(kTokenBodyLimit)) body = std::move(*read);
    OAuthErrorResponse oauth;
    if (auto parsed = json::read_text<OAuthErrorResponse>(body)) oauth = std::move(*parsed);
    const graph::GraphAnswerFacts facts =
        graph::graph_answer_facts(response, graph::GraphErrorRules::kSignIn, now);
    domain::CloudRemoteError record = sync::storage::remote_error_from_http_status(
        "onedrive", status, operation, facts.retry_after, facts.request_id);
    // The HTTP status sets the first classification; the OAuth error code, when present, can then
    // narrow it.
    sync::storage::refine_remote_error_code(record, operation, oauth.error);
    Error remote = domain::to_error(domain::file_backed::RemoteFailure{record});
    if (oauth.error_description) {
      const std::string description = short_description(*oauth.error_description);
      if (!description.empty()) {
        Error error(fmt::format("{}: {}", operation, description));
        // The readable error carries the same record as the remote one, so code that inspects the
        // record sees no difference, and the remote error is kept as the cause. The record has to
        // be copied before remote is moved from on the next line.
        error.record = remote.record;
        error.cause = std::make_shared<const Error>(std::move(remote));
        return fail(std::move(error));
      }
    }
    return fail(std::move(remote));
  }
  auto body = response.read_all(kTokenBodyLimit);
  if (!body) return fail(onedrive_transport_error(operation, body.error()));
  auto parsed = json::read_text<TokenResponse>(*body);
  if (!parsed) {
    return fail(fmt::format("error decoding response body: {}", parsed.error().display()));
  }
  return std::move(*parsed);
}

// Serves both first sign-in, where previous is empty and a refresh token is mandatory, and
// refresh, where the server may omit values that did not change and the previous session fills
// them in.
Result<OneDriveSession> onedrive_session_from_token_response(
    const OneDriveAuthContext& context, const TokenResponse& response,
    const std::optional<OneDriveSession>& previous) {
  OneDriveSession session;
  if (response.refresh_token) {
    session.refresh_token = *response.refresh_token;
  } else if (previous) {
    session.refresh_token = previous->refresh_token;
  } else {
    return fail("OneDrive token response did not include refresh_token");
  }
  const int64_t now = BQ_TRY(onedrive_now(context));
  const int64_t lifetime = response.expires_in.value_or(kDefaultLifetime);
  // Testing against the room left above now avoids doing the addition that would overflow. In the
  // normal case, now 1000 and lifetime 3600 give expires_at 4600.
  if (lifetime > std::numeric_limits<int64_t>::max() - now) {
    return fail("OneDrive token lifetime is out of range");
  }
  session.expires_at = now + lifetime;
  session.access_token = response.access_token;
  session.scope = response.scope ? response.scope : previous ? previous->scope : std::nullopt;
  // Token responses are not read for identity, so without this copy each refresh would erase the
  // account details. On first sign-in they stay unset until a profile is applied.
  if (previous) {
    session.account_id = previous->account_id;
    session.display_name = previous->display_name;
    session.user_principal_name = previous->user_principal_name;
  }
  return session;
}

bool has_onedrive_app_folder_scope(const std::optional<std::string>& scope) {
  for (const std::string& token : drive_signin::split_scopes(scope)) {
    // Compares whole scope entries, so a longer scope that merely contains this text does not
    // match.
    if (token == kAppFolderScope) return true;
  }
  return false;
}

Result<OneDriveAccountProfile> fetch_onedrive_account_profile(const OneDriveAuthContext& context,
                                                              std::string_view access_token) {
  net::HttpClient client = oauth_client(context);
  net::HttpRequest request;
  request.url = context.endpoints.graph_base + "/me";
  request.timeout = kRequestTimeout;
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", access_token), true});
  auto response = client.send(std::move(request));
  if (!response)
    return fail(onedrive_transport_error("onedrive_account_profile", response.error()));
  net::HttpResponse& answer = **response;
  if (answer.status() < 200 || answer.status() > 299) {
    return fail(map_graph_error_response("onedrive_account_profile", answer, false));
  }
  auto body = answer.read_all(kTokenBodyLimit);
  if (!body) return fail(onedrive_transport_error("onedrive_account_profile", body.error()));
  auto me = json::read_text<GraphMeResponse>(*body);
  if (!me) return fail(fmt::format("error decoding response body: {}", me.error().display()));
  return OneDriveAccountProfile{me->id, me->userPrincipalName, me->displayName};
}

void apply_onedrive_account_profile(OneDriveSession& session,
                                    const OneDriveAccountProfile& profile) {
  // Overwrites unconditionally: a field missing from the profile clears the value the session
  // held.
  session.account_id = profile.id;
  session.display_name = profile.display_name;
  session.user_principal_name = profile.user_principal_name;
}

namespace {

// The stored token, or (when `force` or near its expiry) a new one from the
// refresh token, stored.
Result<std::string> access_token(const OneDriveAuthContext& context, bool force) {
  auto stored = load_onedrive_credentials(context);
  if (!stored) {
    return fail(fmt::format("OneDrive credentials are unavailable: {}", stored.error().display()));
  }
  // Checked before the expiry test and before any request, so a session lacking the folder scope
  // fails even if its token is still fresh.
  if (!has_onedrive_app_folder_scope(stored->scope)) return fail("oauth_scope_missing");
  const int64_t now = BQ_TRY(onedrive_now(context));
  // With expires_at 10000, the stored token is returned up to now 9879 (9999 < 10000); from 9880
  // on it is refreshed.
  if (!force && now + kRefreshMargin < stored->expires_at) return stored->access_token;
  const TokenResponse tokens =
      BQ_TRY(post_token_form(context,
                             form({{"client_id", context.endpoints.client_id},
                                   {"scope", kRequestedScopes},
                                   {"refresh_token", stored->refresh_token},
                                   {"grant_type", "refresh_token"}}),
                             "OneDrive token refresh"));
  const OneDriveSession session =
      BQ_TRY(onedrive_session_from_token_response(context, tokens, *stored));
  // Saved before the token is handed out, because the server may have replaced the refresh token;
  // if saving fails, the caller gets the error and not the token.
  BQ_CHECK(save_onedrive_session(context, session));
  return session.access_token;
}

}  // namespace

Result<std::string> onedrive_access_token(const OneDriveAuthContext& context) {
  return access_token(context, false);
}

// Skips the expiry test and contacts the token endpoint on each call that gets past the credential
// and scope checks, which suits a token rejected before its recorded expiry.
Result<std::string> refresh_onedrive_access_token(const OneDriveAuthContext& context) {
  return access_token(context, true);
}

}  // namespace bq::cloud_sync::onedrive_auth
