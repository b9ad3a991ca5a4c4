// The Google Drive table of the sign-in over the Google Drive
// implementation; the configuration (endpoints, trust store, clock) comes
// from `config_of`, so tests point it at their mocks.
#pragma once

#include <functional>

#include "core/services/cloud_sync/drive_signin/drive_signin_backend.h"
#include "core/services/cloud_sync/google_drive_auth/auth_config.h"

namespace bq::cloud_sync::drive_signin {

using GoogleDriveConfigOf =
    std::function<google_drive_auth::GoogleDriveAuthConfig(const DriveSignInEnvironment&)>;

DriveSignInBackend google_drive_signin_backend(GoogleDriveConfigOf config_of);

// The build's settings and Google's endpoints.
google_drive_auth::GoogleDriveAuthConfig default_google_drive_config(
    const DriveSignInEnvironment& environment);

}  // namespace bq::cloud_sync::drive_signin
