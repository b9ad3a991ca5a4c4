// The check at the end of a Google sign-in, before the session is saved:
// the granted access can create, read back and delete a file of our own.
#pragma once

#include "core/services/cloud_sync/google_drive_auth/auth_config.h"
#include "core/services/cloud_sync/google_drive_auth/session_store.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::google_drive_auth {

// Fails with "oauth_scope_missing" (nothing sent), "app_file_probe_missing_id",
// "app_file_probe_readback_mismatch" (the file stays), or a CloudRemoteError
// under "app_file_probe_write", "app_file_probe_read" or "app_file_probe_cleanup".
Status probe_google_drive_app_file(const GoogleDriveAuthConfig& config,
                                   const GoogleDriveSession& session);

}  // namespace bq::cloud_sync::google_drive_auth
