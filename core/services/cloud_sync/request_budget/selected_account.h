// The account the settings select, as the budget and failure cores see it.
#pragma once

#include <optional>
#include <string>

#include "core/domain/storage_presets.h"
#include "core/services/settings/settings_store.h"

namespace bq::cloud_sync {

struct SelectedSyncAccount {
  domain::CloudSyncProviderPresetId preset = domain::CloudSyncProviderPresetId::S3;
  std::optional<std::string> account_id;
  std::string account_key;
};

struct SyncSelection {
  bool enabled = false;
  // None when no provider preset is selected.
  std::optional<SelectedSyncAccount> account;
};

Result<SyncSelection> read_sync_selection(const settings::SettingsStore& store);

}  // namespace bq::cloud_sync
