#include "core/services/cloud_sync/connection/provider_commands.h"

#include <cstdlib>
#include <limits>

#include "core/services/cloud_sync/connection/webdav_connection_store.h"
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
  return CloudProviderPreset::kS3;
}

int64_t level_delay(CloudSyncBudgetLevel level) {
  switch (level) {
    case CloudSyncBudgetLevel::Low:
      return 300;
    case CloudSyncBudgetLevel::Medium:
      return 60;
    case CloudSyncBudgetLevel::High:
      return 15;
    case CloudSyncBudgetLevel::Unlimited:
      return 5;
  }
  return 300;
}

int64_t saturating_add(int64_t a, int64_t b) {
  if (a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

Result<std::string> selected_account_key(const CloudSyncSettings& settings) {
  if (!settings.provider_preset) return fail("cloud_sync_provider_not_selected");
  return cloud_account_key_of(*settings.provider_preset, settings.provider_account_id);
}

// Whether the WebDAV connection is complete; a secret store that fails is
// reported rather than taken for a missing password.
Result<bool> webdav_credentials_in_place(secret_store::SecretStore& secrets,
                                         const std::filesystem::path& data_dir) {
  const bool configured = load_webdav_connection_config(data_dir).has_value();
  auto secret = secrets.read(kWebDavSecretService, kWebDavSecretAccount);
  if (!secret) {
    Error error("WebDAV keyring read failed: " + secret.error().display());
    error.code = secret.error().code;
    return fail(std::move(error));
  }
  return configured && secret->has_value();
}

}  // namespace

bool google_drive_enabled() {
  const char* value = std::getenv("BRINDLEQUAY_DISABLE_GOOGLE_DRIVE");
  if (value == nullptr) return true;
  const std::string_view text(value);
  return !(text == "1" || text == "yes" || text == "YES" || text == "true" || text == "TRUE");
}

std::vector<domain::CloudSyncProviderPreset> list_cloud_sync_provider_presets() {
  std::vector<domain::CloudSyncProviderPreset> presets = domain::cloud_sync_provider_presets();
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

std::string_view budget_level_name(CloudSyncBudgetLevel level) {
  switch (level) {
    case CloudSyncBudgetLevel::Low:
      return "low";
    case CloudSyncBudgetLevel::Medium:
      return "medium";
    case CloudSyncBudgetLevel::High:
      return "high";
    case CloudSyncBudgetLevel::Unlimited:
      return "unlimited";
  }
  return "low";
}

std::optional<CloudSyncBudgetLevel> parse_budget_level_argument(std::string_view text) {
  for (const auto level : {CloudSyncBudgetLevel::Low, CloudSyncBudgetLevel::Medium,
                           CloudSyncBudgetLevel::High, CloudSyncBudgetLevel::Unlimited}) {
    if (budget_level_name(level) == text) return level;
  }
  return std::nullopt;
}

Result<CloudSyncBudgetLevel> current_request_budget_level(const settings::SettingsStore& store) {
  const CloudSyncSettings settings = BQ_TRY(settings::read_cloud_sync_settings(store));
  const std::string key = BQ_TRY(selected_account_key(settings));
  if (settings.provider_preset == CloudProviderPreset::kICloud) {
    return CloudSyncBudgetLevel::Unlimited;
  }
  return sync::local_state::load_request_budget_level(store.db, key);
}

Result<CloudSyncBudgetLevel> store_request_budget_level(const settings::SettingsStore& store,
                                                        CloudSyncBudgetLevel level, int64_t now) {
  db::Connection& conn = store.db;
  auto tx = BQ_TRY(db::Transaction::begin_or_nest(conn, db::TransactionKind::kImmediate));
  const CloudSyncSettings settings = BQ_TRY(settings::read_cloud_sync_settings(store));
  const std::string key = BQ_TRY(selected_account_key(settings));
  if (settings.provider_preset == CloudProviderPreset::kICloud) {
    BQ_CHECK(tx.commit());
    return CloudSyncBudgetLevel::Unlimited;
  }
  auto upsert = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_provider_runtime_state(account_key, budget_level, "
      "budget_level_configured, updated_at) VALUES(?1, ?2, 1, ?3) ON CONFLICT(account_key) DO "
      "UPDATE SET budget_level = excluded.budget_level, budget_level_configured = 1, "
      "updated_at = excluded.updated_at"));
  upsert.bind_all(key, budget_level_name(level), now);
  BQ_CHECK(upsert.run());
  auto move = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_intents SET earliest_at = ?2, updated_at = ?3 WHERE account_key = ?1 "
      "AND status = 'pending' AND reason IN ('background_head_check', 'background_scan', "
      "'foreground_idle_head_check')"));
  move.bind_all(key, saturating_add(now, level_delay(level)), now);
  BQ_CHECK(move.run());
  BQ_CHECK(tx.commit());
  return level;
}

Result<bool> reconcile_cloud_sync_provider_credentials(const settings::SettingsStore& store,
                                                       const std::filesystem::path& data_dir,
                                                       int64_t now) {
  const CloudSyncSettings settings = BQ_TRY(settings::read_cloud_sync_settings(store));
  if (!settings.provider_preset) return false;
  bool in_place = true;
  switch (*settings.provider_preset) {
    case CloudProviderPreset::kWebdav:
      in_place = BQ_TRY(webdav_credentials_in_place(store.secrets, data_dir));
      break;
    case CloudProviderPreset::kICloud:
      in_place = false;
      break;
    case CloudProviderPreset::kS3:
    case CloudProviderPreset::kOneDrive:
    case CloudProviderPreset::kGoogleDrive:
      // Their stored sessions are checked once those providers can be
      // connected from this program; until then the choice is left alone.
      in_place = true;
      break;
  }
  if (in_place) return false;
  BQ_TRY(forget_cloud_sync_provider(store, data_dir, now));
  return true;
}

}  // namespace bq::cloud_sync::connection
