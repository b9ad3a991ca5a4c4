// The OneDrive storage of a synchronisation run: the Graph object store
// with the stored session's access token and the account's governor.
#pragma once

#include <memory>

#include "core/services/cloud_sync/onedrive_auth/onedrive_settings.h"
#include "core/sync/storage/request_governor.h"
#include "core/sync/storage/storage_provider.h"

namespace bq::cloud_sync::onedrive_auth {

std::shared_ptr<sync::storage::FileBackedStorageProvider> onedrive_storage_for_run(
    const OneDriveAuthContext& context,
    std::shared_ptr<sync::storage::CloudRequestGovernor> governor);

}  // namespace bq::cloud_sync::onedrive_auth
