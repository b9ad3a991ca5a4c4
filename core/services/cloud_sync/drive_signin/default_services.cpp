/*
 * Pairs the Google Drive and OneDrive sign-in tables, giving each factory its default source of
 * settings; the initialisation is positional, so Google Drive comes first.
 */
#include "core/services/cloud_sync/drive_signin/drive_signin_backend.h"
#include "core/services/cloud_sync/drive_signin/google_drive_backend.h"
#include "core/services/cloud_sync/drive_signin/onedrive_backend.h"

namespace bq::cloud_sync::drive_signin {

DriveSignInServices default_drive_signin_services() {
  return DriveSignInServices{google_drive_signin_backend(default_google_drive_config),
                             onedrive_signin_backend(default_onedrive_context)};
}

}  // namespace bq::cloud_sync::drive_signin
