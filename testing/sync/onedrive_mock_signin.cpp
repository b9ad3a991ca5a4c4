/*
 * Points a OneDrive context at the mock and runs the whole authorization code flow against it. The
 * steps share state through the context: beginning the authorization leaves a pending verifier
 * that is read back for the code exchange, so the order is fixed. The first step that fails ends
 * the sign-in with its error.
 */
#include "testing/sync/onedrive_mock_signin.h"

#include "core/services/cloud_sync/onedrive_auth/onedrive_oauth.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"

namespace bq::sync::testing {

namespace auth = cloud_sync::onedrive_auth;

namespace {

// Finds a parameter by comparing only at the start of each one, so "xstate=" does not match
// "state". In "u?code=a&state=b" the search moves from 2 to 9, and the value is the 16 - 9 - 6 = 1
// character "b". The value is returned without percent decoding, and a missing key gives an empty
// string.
std::string query_value(const std::string& url, const std::string& key) {
  const size_t query = url.find('?');
  if (query == std::string::npos) return {};
  const std::string needle = key + "=";
  size_t at = query + 1;
  while (at < url.size()) {
    const size_t end = url.find('&', at);
    if (url.compare(at, needle.size(), needle) == 0) {
      return url.substr(at + needle.size(),
                        (end == std::string::npos ? url.size() : end) - at - needle.size());
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

}  // namespace

auth::OneDriveAuthContext onedrive_mock_context(const MicrosoftMock& mock,
                                                const std::filesystem::path& data_dir,
                                                secret_store::SecretStore* secrets) {
  auth::OneDriveAuthContext context;
  context.data_dir = data_dir;
  context.secrets = secrets;
  context.endpoints.authorize_url = mock.authorize_url();
  context.endpoints.token_url = mock.token_url();
  context.endpoints.graph_base = mock.graph_base();
  context.endpoints.client_id = mock.client_id();
  context.endpoints.ca_file = mock.ca().ca_cert;
  return context;
}

Status sign_in_onedrive_through_mock(const auth::OneDriveAuthContext& context,
                                     MicrosoftMock& mock) {
  constexpr std::string_view kRedirect = "http://localhost:53682";
  const auto request = BQ_TRY(auth::begin_onedrive_authorization(context, kRedirect));
  const std::string location = BQ_TRY(mock.follow_authorization(request.authorization_url));
  if (query_value(location, "state") != request.state) return fail("state differs: " + location);
  const std::string verifier = BQ_TRY(auth::read_onedrive_pending_verifier(context));
  // The redirect has to be the same one the authorization began with, as OAuth ties the code to
  // it.
  const auto tokens = BQ_TRY(auth::exchange_onedrive_authorization_code(
      context, query_value(location, "code"), verifier, kRedirect));
  auto session = BQ_TRY(auth::onedrive_session_from_token_response(context, tokens, std::nullopt));
  auth::apply_onedrive_account_profile(
      session, BQ_TRY(auth::fetch_onedrive_account_profile(context, session.access_token)));
  // The pending authorization is cleared only after the session is saved, so a failed save leaves
  // it in place.
  BQ_CHECK(auth::save_onedrive_session(context, session));
  auth::clear_onedrive_pending_auth(context);
  return {};
}

}  // namespace bq::sync::testing
