// The OneDrive table of the sign-in over the OneDrive implementation; the
// context (endpoints, trust store, clock) comes from `context_of`, so tests
// point it at their mocks.
#pragma once

#include <functional>

#include "core/services/cloud_sync/drive_signin/drive_signin_backend.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_settings.h"

namespace bq::cloud_sync::drive_signin {

using OneDriveContextOf =
    std::function<onedrive_auth::OneDriveAuthContext(const DriveSignInEnvironment&)>;

DriveSignInBackend onedrive_signin_backend(OneDriveContextOf context_of);

// The build's client id and Microsoft's endpoints.
onedrive_auth::OneDriveAuthContext default_onedrive_context(
    const DriveSignInEnvironment& environment);

}  // namespace bq::cloud_sync::drive_signin
