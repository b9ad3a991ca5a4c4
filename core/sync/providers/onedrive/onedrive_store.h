// The OneDrive implementation of the storage interface: the remote log in
// the app folder of the user's OneDrive over Microsoft Graph. Graph honours
// If-Match and If-None-Match, so conditional writes are real; every upload
// is one PUT of the whole object; downloads replace the local file whole.
#pragma once

#include <memory>

#include "core/sync/providers/onedrive/graph_request.h"
#include "core/sync/storage/storage_provider.h"

namespace bq::sync::providers::onedrive {

std::shared_ptr<storage::FileBackedStorageProvider> new_onedrive_store(GraphContext context);

}  // namespace bq::sync::providers::onedrive
