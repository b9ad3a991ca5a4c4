/*
 * Points the Google Drive sign-in code at a running mock and stores a session for it without going
 * through a sign-in. The config is built first, from the mock's URLs and CA; the same config then
 * tells the session store where to save the granted tokens.
 */
#include "testing/sync/google_mock_session.h"

#include "core/services/cloud_sync/google_drive_auth/oauth_requests.h"
#include "core/services/cloud_sync/google_drive_auth/session_store.h"

namespace bq::sync::testing {

namespace auth = cloud_sync::google_drive_auth;

auth::GoogleDriveAuthConfig google_mock_config(const GoogleMockServer& mock,
                                               const std::filesystem::path& data_dir,
                                               secret_store::SecretStore& secrets) {
  auth::GoogleDriveAuthConfig config;
  config.data_dir = data_dir;
  // Only a pointer is kept, so the secret store must outlive the config.
  config.secrets = &secrets;
  config.client_id = std::string(kMockClientId);
  config.client_secret = std::string(kMockClientSecret);
  config.endpoints.authorize_url = mock.url("/o/oauth2/v2/auth");
  config.endpoints.token_url = mock.url("/token");
  config.endpoints.revoke_url = mock.url("/revoke");
  config.endpoints.userinfo_url = mock.url("/v1/userinfo");
  config.endpoints.api_base = mock.url("/drive/v3");
  config.endpoints.upload_base = mock.url("/upload/drive/v3");
  config.endpoints.trusted_api_hosts = {"127.0.0.1:" + std::to_string(mock.port())};
  config.ca_file = mock.ca_file();
  return config;
}

Status store_google_mock_session(GoogleMockServer& mock, const auth::GoogleDriveAuthConfig& config,
                                 int64_t expires_at) {
  const nlohmann::json granted = BQ_TRY(mock.grant());
  auth::GoogleDriveSession session;
  session.access_token = granted.at("access_token");
  session.refresh_token = granted.at("refresh_token");
  session.scope = std::string(auth::kGoogleDriveFileScope);
  // The caller's value is used and the grant's "expires_in" is ignored, so a test can store a
  // session that has already expired.
  session.expires_at = expires_at;
  return auth::save_google_drive_session(config, session);
}

}  // namespace bq::sync::testing
