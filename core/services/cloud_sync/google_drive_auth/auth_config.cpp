/*
 * Supplies the default configuration from build settings and the system clock, and tells whether a
 * client secret is present.
 */
#include "core/services/cloud_sync/google_drive_auth/auth_config.h"

#include <chrono>

#include "core/utils/text.h"

#ifndef BQ_GOOGLE_OAUTH_CLIENT_ID
#define BQ_GOOGLE_OAUTH_CLIENT_ID ""
#endif
#ifndef BQ_GOOGLE_OAUTH_CLIENT_SECRET
#define BQ_GOOGLE_OAUTH_CLIENT_SECRET ""
#endif

namespace bq::cloud_sync::google_drive_auth {

Result<int64_t> system_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The cast drops fractions of a second toward zero, so the check below sees whole seconds.
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  if (seconds < 0) return fail("system clock is before the Unix epoch");
  return seconds;
}

GoogleDriveAuthConfig default_google_drive_auth_config(const std::filesystem::path& data_dir,
                                                       secret_store::SecretStore& secrets) {
  GoogleDriveAuthConfig config;
  config.data_dir = data_dir;
  // Only the address is kept: the store must outlive the configuration and all its copies.
  config.secrets = &secrets;
  config.client_id = BQ_GOOGLE_OAUTH_CLIENT_ID;
  config.client_secret = BQ_GOOGLE_OAUTH_CLIENT_SECRET;
  return config;
}

// Looks at the client secret alone; one made only of whitespace counts as not configured.
bool google_oauth_configured(const GoogleDriveAuthConfig& config) {
  return !trim_unicode_whitespace(config.client_secret).empty();
}

}  // namespace bq::cloud_sync::google_drive_auth
