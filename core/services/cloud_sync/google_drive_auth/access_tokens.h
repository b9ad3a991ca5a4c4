// Access tokens for Drive requests, refreshed when they expire within 120
// seconds, under one lock per storage instance; and the account profile
// read during the sign-in.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/domain/cloud_errors.h"
#include "core/net/http_client.h"
#include "core/services/cloud_sync/google_drive_auth/auth_config.h"
#include "core/services/cloud_sync/google_drive_auth/session_store.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::cloud_sync::google_drive_auth {

inline constexpr int64_t kTokenRefreshMargin = 120;

// One per storage instance: every request of that instance shares its lock.
struct GoogleDriveTokenContext {
  GoogleDriveAuthConfig config;
  PoisonedMutex<int> refresh_lock;
};

// The stored token while it expires more than 120 s from now, else a fresh
// one (refreshed, merged and stored before it is handed out).
Result<std::string> google_drive_access_token(GoogleDriveTokenContext& context);
Result<std::string> refresh_google_drive_access_token(GoogleDriveTokenContext& context);

// Sets account_id (sub, else email), email and display_name from userinfo.
Status fetch_google_drive_account_profile(const GoogleDriveAuthConfig& config,
                                          GoogleDriveSession& session);

// A non-success answer of a Google JSON API (reason, status or code of the
// body's error as provider code).
domain::CloudRemoteError map_google_api_error_response(std::string_view operation,
                                                       net::HttpResponse& response,
                                                       const UnixClock& now);

}  // namespace bq::cloud_sync::google_drive_auth
