// Proves, before a new OneDrive sign-in is stored, that its token can
// create, read back and delete a uniquely named object in the app folder.
#pragma once

#include "core/services/cloud_sync/onedrive_auth/onedrive_session_store.h"
#include "core/services/cloud_sync/onedrive_auth/onedrive_settings.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::onedrive_auth {

// "oauth_scope_missing" without a request when the scope lacks the app
// folder; "app_folder_probe_readback_mismatch" when other bytes come back.
// The object is deleted whenever the write succeeded.
Status probe_onedrive_app_folder(const OneDriveAuthContext& context,
                                 const OneDriveSession& session);

}  // namespace bq::cloud_sync::onedrive_auth
