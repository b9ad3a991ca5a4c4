/*
 * Hands out access tokens, reads the account profile and turns Google's error answers into remote
 * errors. Both public token functions run the same locked routine, which loads the stored session
 * anew on each call, so the secret store and session file, not memory, hold the current token. The
 * profile call works on a session still being built and leaves saving to its caller.
 */
#include "core/services/cloud_sync/google_drive_auth/access_tokens.h"

#include <nlohmann/json.hpp>

#include "core/json/nesting.h"
#include "core/services/cloud_sync/google_drive_auth/google_http.h"
#include "core/services/cloud_sync/google_drive_auth/oauth_requests.h"
#include "core/utils/text.h"

namespace bq::cloud_sync::google_drive_auth {

// Every member is optional so that an answer lacking one still parses; the fallback for the
// account id depends on that.
struct UserInfo {
  std::optional<std::string> sub;
  std::optional<std::string> email;
  std::optional<std::string> name;
};
BQ_JSON_RECORD(UserInfo, "UserInfo", field("sub", &UserInfo::sub), field("email", &UserInfo::email),
               field("name", &UserInfo::name))

namespace {

constexpr std::string_view kProfileLabel = "google_drive_account_profile";
constexpr size_t kProviderCodeLimit = 160;

// Load, scope check, and (when `force` or the token is near its expiry)
// refresh and store, all under the context's lock.
Result<std::string> access_token(GoogleDriveTokenContext& context, bool force) {
  // Taken before the load, so a caller that had to wait reads the session its predecessor stored
  // and finds the fresh token there instead of refreshing again.
  auto guard =
      BQ_TRY(context.refresh_lock.lock_or_fail("Google Drive token refresh lock poisoned"));
  const GoogleDriveAuthConfig& config = context.config;
  auto stored = load_google_drive_credentials(config);
  if (!stored) {
    return fail("Google Drive credentials are unavailable: " + stored.error().display());
  }
  // Checked before the clock and the network, as a refresh cannot help a session without the Drive
  // file scope.
  if (!has_google_drive_file_scope(stored->scope)) return fail("oauth_scope_missing");
  if (!force) {
    const int64_t now = BQ_TRY(config.now());
    // Strictly more than the margin: at now = 1000 a token expiring at 1121 is returned, one
    // expiring at 1120 is refreshed.
    if (stored->expires_at > now + kTokenRefreshMargin) return stored->access_token;
  }
  const TokenResponse answer =
      BQ_TRY(request_google_drive_token_refresh(config, stored->refresh_token));
  // The stored session goes in as the previous one, so its refresh token is kept when the answer
  // carries none.
  const GoogleDriveSession fresh =
      BQ_TRY(google_drive_session_from_token_response(config, answer, *stored));
  // A failed save fails the call, so no token is handed out that the next caller could not load.
  BQ_CHECK(save_google_drive_session(config, fresh));
  return fresh.access_token;
}

}  // namespace

Result<std::string> google_drive_access_token(GoogleDriveTokenContext& context) {
  return access_token(context, false);
}

// Skips the expiry check, for a token the server rejects although its stored expiry is still
// ahead.
Result<std::string> refresh_google_drive_access_token(GoogleDriveTokenContext& context) {
  return access_token(context, true);
}

Status fetch_google_drive_account_profile(const GoogleDriveAuthConfig& config,
                                          GoogleDriveSession& session) {
  auto client = google_http_client(config);
  net::HttpRequest request = google_request(config, "GET", config.endpoints.userinfo_url);
  request.headers.push_back(bearer_header(session.access_token));
  auto sent = client->send(std::move(request));
  if (!sent) return fail(google_drive_transport_error(kProfileLabel, sent.error()));
  net::HttpResponse& response = **sent;
  if (response.status() < 200 || response.status() >= 300) {
    return fail(domain::to_error(domain::file_backed::RemoteFailure{
        map_google_api_error_response(kProfileLabel, response, config.now)}));
  }
  auto body = response.read_all(kGoogleAnswerLimit);
  if (!body) return fail(http_failure_error(body.error()));
  const UserInfo info = BQ_TRY(json::read_text<UserInfo>(*body));
  // The session is changed only from here on, after everything that can fail. With neither sub nor
  // email the account id ends up empty.
  session.account_id = info.sub ? info.sub : info.email;
  session.email = info.email;
  session.display_name = info.name;
  return {};
}

domain::CloudRemoteError map_google_api_error_response(std::string_view operation,
                                                       net::HttpResponse& response,
                                                       const UnixClock& now) {
  const auto clock = now();
  // A failing clock counts as 0 here, so the HTTP error itself is still reported.
  const std::optional<uint64_t> retry_after =
      oauth_retry_after(response, clock ? *clock : int64_t{0});
  const std::optional<std::string> request_id = oauth_request_id(response);
  std::optional<std::string> code;
  if (auto body = response.read_all(kGoogleAnswerLimit)) {
    const nlohmann::json value = bq::json::parse_within_depth(*body);
    if (!value.is_discarded()) {
      // The first pointer that exists decides, even if its value is no string: a body with only
      // the number 403 under /error/code gives no provider code, while a reason such as
      // "rateLimitExceeded" wins over both others.
      for (const char* pointer : {"/error/errors/0/reason", "/error/status", "/error/code"}) {
        const nlohmann::json::json_pointer at(pointer);
        if (!value.contains(at)) continue;
        const nlohmann::json& found = value.at(at);
        if (found.is_string()) {
          code = std::string(utf8_prefix(found.get_ref<const std::string&>(), kProviderCodeLimit));
        }
        break;
      }
    }
  }
  return remote_error_with_provider_code("google_drive", operation, response.status(), retry_after,
                                         request_id, code);
}

}  // namespace bq::cloud_sync::google_drive_auth
