// What the application lends a synchronisation run: its library connection
// (behind the one lock every sync step takes), its secret store, its data
// directory, a way to announce changes to the windows, and the pass itself
// (the application builds the host object the pass works through).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/domain/storage_presets.h"
#include "core/services/cloud_sync/host/app_database_lock.h"
#include "core/services/secret_store/secret_store.h"
#include "core/sync/local_state/due_intents/intent_claim.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/sync/storage/request_governor.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::sync::engine {
class FileBackedV3Store;
}
namespace bq::sync::log::objects {
class FileBackedV3ObjectStore;
}

namespace bq::cloud_sync {

// One pass as the provider run hands it to the run driver.
struct CloudSyncPassRequest {
  sync::engine::FileBackedV3Store& engine;
  sync::log::objects::FileBackedV3ObjectStore& objects;
  std::string account_id;
  std::string account_key;
  const sync::local_state::CloudSyncIntentClaim& claim;
  // This device's id while the run holds the device's run lock; the lease
  // then records it as its holder. None without the lock.
  std::optional<std::string> lease_device;
};

using CloudSyncPass =
    std::function<Result<sync::records::CloudSyncRunResult>(const CloudSyncPassRequest&)>;

struct CloudSyncRunServices {
  AppDatabase& main_db;
  secret_store::SecretStore& secrets;
  std::filesystem::path data_dir;
  std::string app_version;
  // Starts the cover refresh when the batch asks for it, then publishes it;
  // an empty batch is dropped by the callee.
  std::function<void(domain::CoreDomainChangeBatch)> publish_changes;
  CloudSyncPass run_pass;
  // Whole Unix seconds, 0 before 1970.
  std::function<int64_t()> now;
  // Where the stable device id is read from (the machine id files).
  std::vector<std::string_view> machine_id_paths;
  // The two drives' stored sessions, for their runs: whether tokens can be
  // read, the account id the session is selected under, and the storage
  // over it. Unset where the application has no drives.
  std::function<bool(domain::CloudSyncProviderPresetId)> drive_credentials_available;
  std::function<Result<std::optional<std::string>>(domain::CloudSyncProviderPresetId)>
      drive_account_id;
  std::function<Result<std::shared_ptr<sync::storage::FileBackedStorageProvider>>(
      domain::CloudSyncProviderPresetId, std::shared_ptr<sync::storage::CloudRequestGovernor>)>
      drive_storage;
};

}  // namespace bq::cloud_sync
