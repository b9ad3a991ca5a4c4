// The bodies of the front-end commands that choose the sync provider: the
// preset list, the preset and enable choices, the budget level argument, and
// the reconciliation of the choice with the credentials actually stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/storage_presets.h"
#include "core/services/cloud_sync/connection/provider_selection.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/records/run_results.h"

namespace bq::cloud_sync::connection {

using sync::local_state::CloudSyncBudgetLevel;

// False when BRINDLEQUAY_DISABLE_GOOGLE_DRIVE is exactly "1", "yes", "YES",
// "true" or "TRUE".
bool google_drive_enabled();

// The preset table as this platform offers it (iCloud never, Google Drive
// only while enabled).
std::vector<domain::CloudSyncProviderPreset> list_cloud_sync_provider_presets();

// Chooses a preset and account (always switching sync on) and answers the
// local overview.
Result<sync::records::CloudSyncOverview> set_cloud_sync_provider_preset(
    const settings::SettingsStore& store, const std::filesystem::path& data_dir,
    domain::CloudSyncProviderPresetId preset, std::string_view account_id, int64_t now);

Result<sync::records::CloudSyncOverview> set_cloud_sync_enabled(
    const settings::SettingsStore& store, const std::filesystem::path& data_dir, bool enabled,
    int64_t now);

// Exactly "low", "medium", "high" or "unlimited".
std::optional<CloudSyncBudgetLevel> parse_budget_level_argument(std::string_view text);

// Resets the selection when the selected provider's credentials are not
// stored (true). A secret store that cannot be read is an error, never
// "not stored": the selection and its bookkeeping stay.
Result<bool> reconcile_cloud_sync_provider_credentials(const settings::SettingsStore& store,
                                                       const std::filesystem::path& data_dir,
                                                       int64_t now);

}  // namespace bq::cloud_sync::connection
