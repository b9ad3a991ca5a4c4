// The Google Drive storage of one synchronisation run, with its token
// context over the stored session.
#pragma once

#include <memory>

#include "core/services/cloud_sync/google_drive_auth/auth_config.h"
#include "core/sync/storage/request_governor.h"
#include "core/sync/storage/storage_provider.h"

namespace bq::cloud_sync::google_drive_auth {

// The governor may be null (no throttling).
std::shared_ptr<sync::storage::FileBackedStorageProvider> make_google_drive_storage(
    GoogleDriveAuthConfig config, std::shared_ptr<sync::storage::CloudRequestGovernor> governor);

}  // namespace bq::cloud_sync::google_drive_auth
