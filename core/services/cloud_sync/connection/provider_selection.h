// The provider choice of synchronisation (on/off, preset, account) and what
// changing it costs: a change of provider or account discards the local
// sync bookkeeping of the old one (refused while work for it is still
// pending), clears the cloud caches and bootstraps a new active account.
// Also the two checks a file-backed run makes around itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/settings/settings_store.h"
#include "core/utils/error.h"

namespace bq::cloud_sync::connection {

using settings::CloudProviderPreset;
using settings::CloudSyncSettings;

// What a command asks for.
struct CloudProviderSelection {
  std::optional<std::string> account_id;
  bool enabled = true;
  CloudProviderPreset preset = CloudProviderPreset::kWebdav;
};

enum class CloudSyncSettingsChange { kUnchanged, kBootstrap, kSwitched, kReleased };

// A preset with an account id, or iCloud.
bool cloud_sync_settings_ready(const CloudSyncSettings& settings);

// The settings a selection asks for over the stored ones: iCloud keeps the
// stored id only when iCloud was already stored; others take the trimmed id.
CloudSyncSettings settings_for_provider_choice(const CloudSyncSettings& stored,
                                               const CloudProviderSelection& choice);

CloudSyncSettingsChange classify_cloud_sync_settings_change(const CloudSyncSettings& old_settings,
                                                            const CloudSyncSettings& new_settings,
                                                            bool local_state_exists);

// The account key of a preset and account id.
std::string cloud_account_key_of(CloudProviderPreset preset,
                                 const std::optional<std::string>& account_id);

// The pending-work test alone: fails with "cloud_sync_has_pending_work:N"
// when the selection would discard N unsent items. Writes nothing.
Status check_cloud_sync_settings_change(const settings::SettingsStore& store,
                                        const CloudProviderSelection& choice);

// Turns synchronisation on or off for the stored provider and account.
Result<CloudSyncSettings> apply_cloud_sync_enabled(const settings::SettingsStore& store,
                                                   const std::filesystem::path& data_dir,
                                                   bool enabled, int64_t now);

// Applies a provider choice; choosing the same active provider and account
// again also clears its throttling.
Result<CloudSyncSettings> apply_provider_preset(const settings::SettingsStore& store,
                                                const std::filesystem::path& data_dir,
                                                const CloudProviderSelection& choice, int64_t now);

// Switches synchronisation off and discards everything of the provider,
// without the pending-work test.
Result<CloudSyncSettings> forget_cloud_sync_provider(const settings::SettingsStore& store,
                                                     const std::filesystem::path& data_dir,
                                                     int64_t now);

// Requeues all local data and records the "bootstrap" intent of the
// settings' account.
Status bootstrap_cloud_sync_source(db::Connection& conn, const CloudSyncSettings& settings,
                                   int64_t now);

// "provider_not_selected" when another preset is stored now;
// "account_changed" unless both account ids are present and equal.
Status verify_cloud_sync_run_identity(const settings::SettingsStore& store,
                                      CloudProviderPreset preset,
                                      const std::optional<std::string>& account_id);

// Rebuilds the account's local state once (true), or finds it current
// (false).
Result<bool> ensure_file_backed_v3_local_state(const settings::SettingsStore& store,
                                               const std::filesystem::path& data_dir,
                                               std::string_view account_key, int64_t now);

}  // namespace bq::cloud_sync::connection
