// Making a freshly signed-in drive account the synchronisation selection:
// the check that runs before the new session is stored (it writes nothing)
// and the apply that runs after it. The library connection is locked only
// for the one selection call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/services/secret_store/secret_store.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::cloud_sync::drive_signin {

struct AccountPresetContext {
  PoisonedMutex<db::Connection>* library = nullptr;
  secret_store::SecretStore* secrets = nullptr;
  std::filesystem::path data_dir;
};

// Fails with the pending-work text ("cloud_sync_has_pending_work:N") when
// selecting the account would discard unsent work.
Status check_oauth_account_preset(const AccountPresetContext& context,
                                  settings::CloudProviderPreset preset,
                                  const std::optional<std::string>& account_id);

// Switches synchronisation on for the drive and the account at `now`
// (Unix seconds, 0 before 1970).
Status apply_oauth_account_preset(const AccountPresetContext& context,
                                  settings::CloudProviderPreset preset,
                                  const std::optional<std::string>& account_id, int64_t now);

}  // namespace bq::cloud_sync::drive_signin
