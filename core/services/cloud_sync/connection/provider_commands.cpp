/*
 * Turns front-end choices about the sync provider into changes of the stored selection. Choices
 * this platform cannot honour are refused before the store is touched; the rest are translated
 * into the settings' own preset type and handed to the functions of provider_selection, which do
 * the writing. The two setters then read the overview counts from the same database, so their
 * answer reflects the state after the change. Reconciliation runs the other way: it starts from
 * the stored preset, looks for that provider's credentials and resets the selection if they are
 * missing.
 */
#include "core/services/cloud_sync/connection/provider_commands.h"

#include <cstdlib>

#include "core/services/cloud_sync/connection/s3_connection_store.h"
#include "core/services/cloud_sync/connection/webdav_connection_store.h"
#include "core/services/cloud_sync/request_budget/request_budget_level.h"
#include "core/sync/local_state/due_intents/sync_overview.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/utils/text.h"

namespace bq::cloud_sync::connection {
namespace {

CloudProviderPreset settings_preset(domain::CloudSyncProviderPresetId preset) {
  switch (preset) {
    case domain::CloudSyncProviderPresetId::S3:
      return CloudProviderPreset::kS3;
    case domain::CloudSyncProviderPresetId::ICloud:
      return CloudProviderPreset::kICloud;
    case domain::CloudSyncProviderPresetId::OneDrive:
      return CloudProviderPreset::kOneDrive;
    case domain::CloudSyncProviderPresetId::Webdav:
      return CloudProviderPreset::kWebdav;
    case domain::CloudSyncProviderPresetId::GoogleDrive:
      return CloudProviderPreset::kGoogleDrive;
  }
  // Reached only by a value outside the named enumerators, since each case above returns.
  return CloudProviderPreset::kS3;
}

// Whether the WebDAV connection is complete; a secret store that fails is
// reported rather than taken for a missing password.
Result<bool> webdav_credentials_in_place(secret_store::SecretStore& secrets,
                                         const std::filesystem::path& data_dir) {
  // The secret is read even when no configuration is found, so a failing store is reported in both
  // cases.
  const bool configured = load_webdav_connection_config(data_dir).has_value();
  auto secret = secrets.read(kWebDavSecretService, kWebDavSecretAccount);
  if (!secret) {
    // The prefix tells the user which store failed; the code is copied across because callers that
    // branch on it would otherwise lose it in the new error.
    Error error("WebDAV keyring read failed: " + secret.error().display());
    error.code = secret.error().code;
    return fail(std::move(error));
  }
  return configured && secret->has_value();
}

}  // namespace

// The variable is read again on each call, so a change takes effect at once. Matching is exact:
// "True", "no" and an empty value all leave Google Drive enabled.
bool google_drive_enabled() {
  const char* value = std::getenv("BRINDLEQUAY_DISABLE_GOOGLE_DRIVE");
  if (value == nullptr) return true;
  const std::string_view text(value);
  return !(text == "1" || text == "yes" || text == "YES" || text == "true" || text == "TRUE");
}

std::vector<domain::CloudSyncProviderPreset> list_cloud_sync_provider_presets() {
  std::vector<domain::CloudSyncProviderPreset> presets = domain::cloud_sync_provider_presets();
  // Presets are flagged, not removed, so the front end still receives an entry for a provider it
  // cannot use.
  for (auto& preset : presets) {
    if (preset.id == domain::CloudSyncProviderPresetId::GoogleDrive) {
      preset.implemented = google_drive_enabled();
    }
    if (preset.id == domain::CloudSyncProviderPresetId::ICloud) preset.implemented = false;
  }
  return presets;
}

Result<sync::records::CloudSyncOverview> set_cloud_sync_provider_preset(
    const settings::SettingsStore& store, const std::filesystem::path& data_dir,
    domain::CloudSyncProviderPresetId preset, std::string_view account_id, int64_t now) {
  if (preset == domain::CloudSyncProviderPresetId::GoogleDrive && !google_drive_enabled()) {
    return fail("Google Drive cloud sync is not enabled yet.");
  }
  if (preset == domain::CloudSyncProviderPresetId::ICloud) {
    return fail("iCloud cloud sync is only available on macOS.");
  }
  CloudProviderSelection choice;
  choice.preset = settings_preset(preset);
  choice.enabled = true;
  const std::string_view trimmed = trim_unicode_whitespace(account_id);
  // A blank account, such as three spaces, leaves the id absent. The preset is still stored, but
  // an S3 choice without an id does not count as ready to sync.
  if (!trimmed.empty()) choice.account_id = std::string(trimmed);
  BQ_TRY(apply_provider_preset(store, data_dir, choice, now));
  return sync::local_state::get_cloud_sync_overview_counts(store.db);
}

Result<sync::records::CloudSyncOverview> set_cloud_sync_enabled(
    const settings::SettingsStore& store, const std::filesystem::path& data_dir, bool enabled,
    int64_t now) {
  BQ_TRY(apply_cloud_sync_enabled(store, data_dir, enabled, now));
  return sync::local_state::get_cloud_sync_overview_counts(store.db);
}

// Compares against the names the levels themselves report, so parsing and naming cannot drift
// apart. Case matters: "High" yields nothing.
std::optional<CloudSyncBudgetLevel> parse_budget_level_argument(std::string_view text) {
  for (const auto level : {CloudSyncBudgetLevel::Low, CloudSyncBudgetLevel::Medium,
                           CloudSyncBudgetLevel::High, CloudSyncBudgetLevel::Unlimited}) {
    if (request_budget_level_name(level) == text) return level;
  }
  return std::nullopt;
}

Result<bool> reconcile_cloud_sync_provider_credentials(const settings::SettingsStore& store,
                                                       const std::filesystem::path& data_dir,
                                                       int64_t now) {
  const CloudSyncSettings settings = BQ_TRY(settings::read_cloud_sync_settings(store));
  if (!settings.provider_preset) return false;
  bool in_place = true;
  switch (*settings.provider_preset) {
    case CloudProviderPreset::kWebdav:
      // BQ_TRY returns a store error from here, before the reset below can run; the S3 case relies
      // on the same.
      in_place = BQ_TRY(webdav_credentials_in_place(store.secrets, data_dir));
      break;
    case CloudProviderPreset::kICloud:
      in_place = false;
      break;
    case CloudProviderPreset::kS3:
      in_place = BQ_TRY(load_s3_connection_secret(store.secrets)).has_value();
      break;
    case CloudProviderPreset::kOneDrive:
    case CloudProviderPreset::kGoogleDrive:
      // Their stored sessions are checked once those providers can be
      // connected from this program; until then the choice is left alone.
      in_place = true;
      break;
  }
  if (in_place) return false;
  // This reset makes no test for pending work, unlike a change made through the setters, so it
  // must be reached only when the credentials are known to be missing.
  BQ_TRY(forget_cloud_sync_provider(store, data_dir, now));
  return true;
}

}  // namespace bq::cloud_sync::connection
