/*
 * Reads the cloud sync settings and derives from them the switch and, when a preset is chosen, the
 * account with its key.
 */
#include "core/services/cloud_sync/request_budget/selected_account.h"

#include "core/sync/local_state/intent_scheduling.h"

namespace bq::cloud_sync {

Result<SyncSelection> read_sync_selection(const settings::SettingsStore& store) {
  const settings::CloudSyncSettings cloud = BQ_TRY(settings::read_cloud_sync_settings(store));
  // The switch is filled in even without an account, so callers can tell the two refusals apart.
  SyncSelection selection{cloud.enabled, std::nullopt};
  if (!cloud.provider_preset) return selection;
  const auto preset = sync::local_state::cloud_provider_preset_from_setting(
      settings::cloud_provider_preset_name(*cloud.provider_preset));
  // A preset name with no counterpart here counts as no account chosen and is not an error.
  if (!preset) return selection;
  SelectedSyncAccount out;
  out.preset = *preset;
  out.account_id = cloud.provider_account_id;
  out.account_key = sync::local_state::cloud_account_key(
      *preset, out.account_id ? std::optional<std::string_view>(*out.account_id) : std::nullopt);
  selection.account = std::move(out);
  return selection;
}

}  // namespace bq::cloud_sync
