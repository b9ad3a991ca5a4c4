/*
 * Supplies what the OneDrive sign-in code runs against: the endpoints with the build's application
 * id, and the current time in Unix seconds.
 */
#include "core/services/cloud_sync/onedrive_auth/onedrive_settings.h"

#include <chrono>

#ifndef BQ_ONEDRIVE_CLIENT_ID
#define BQ_ONEDRIVE_CLIENT_ID ""
#endif

namespace bq::cloud_sync::onedrive_auth {

OneDriveEndpoints default_onedrive_endpoints() {
  OneDriveEndpoints endpoints;
  endpoints.client_id = BQ_ONEDRIVE_CLIENT_ID;
  return endpoints;
}

Result<int64_t> onedrive_now(const OneDriveAuthContext& context) {
  // A clock set in the context wins, and its value is returned without the negative check below.
  if (context.now) return context.now();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) return fail("system clock is before the Unix epoch");
  return seconds;
}

}  // namespace bq::cloud_sync::onedrive_auth
