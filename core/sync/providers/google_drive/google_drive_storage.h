// The Google Drive storage: the storage interface over a tree of Drive
// folders below "root". Drive has no conditional writes, so they are a
// version check followed by the write, and the probe answers false.
#pragma once

#include <memory>

#include "core/sync/providers/google_drive/google_drive_client.h"
#include "core/sync/storage/storage_provider.h"

namespace bq::sync::providers::google_drive {

std::shared_ptr<storage::FileBackedStorageProvider> make_google_drive_store(
    std::shared_ptr<GoogleDriveClient> client);

}  // namespace bq::sync::providers::google_drive
