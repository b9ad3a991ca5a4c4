#include "core/services/cloud_sync/drive_signin/account_preset.h"

#include "core/services/cloud_sync/connection/provider_selection.h"
#include "core/services/cloud_sync/connection/webdav_connection_flow.h"
#include "core/utils/error_codes.h"

namespace bq::cloud_sync::drive_signin {

namespace {

connection::CloudProviderSelection selection_of(settings::CloudProviderPreset preset,
                                                const std::optional<std::string>& account_id) {
  connection::CloudProviderSelection selection;
  selection.account_id = account_id;
  selection.enabled = true;
  selection.preset = preset;
  return selection;
}

}  // namespace

Status check_oauth_account_preset(const AccountPresetContext& context,
                                  settings::CloudProviderPreset preset,
                                  const std::optional<std::string>& account_id) {
  auto guard =
      BQ_TRY(context.library->lock_or_fail(std::string(connection::kDatabaseMutexPoisoned)));
  const settings::SettingsStore store{*guard, *context.secrets};
  return connection::check_cloud_sync_settings_change(store, selection_of(preset, account_id));
}

Status apply_oauth_account_preset(const AccountPresetContext& context,
                                  settings::CloudProviderPreset preset,
                                  const std::optional<std::string>& account_id, int64_t now) {
  auto guard =
      BQ_TRY(context.library->lock_or_fail(std::string(connection::kDatabaseMutexPoisoned)));
  if (context.data_dir.empty()) return fail(Error(error_code::kStateNotManaged, "cannot resolve the application data directory"));
  const settings::SettingsStore store{*guard, *context.secrets};
  BQ_TRY(connection::apply_provider_preset(store, context.data_dir,
                                           selection_of(preset, account_id), now < 0 ? 0 : now));
  return {};
}

}  // namespace bq::cloud_sync::drive_signin
