// The settings store: reading a registry key with its default, writing it
// with the synchronisation bookkeeping a synchronised key needs, the values
// of secret keys in the desktop secret store, and the three cloud
// synchronisation settings as one record. Every operation runs on a
// connection the caller holds exclusively, inside the caller's transaction
// when it has one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/settings_registry.h"
#include "core/services/secret_store/secret_store.h"
#include "core/utils/error.h"

namespace bq::settings {

// Where settings live: the library database and, for the secret keys, the
// desktop secret store.
struct SettingsStore {
  db::Connection& db;
  secret_store::SecretStore& secrets;
};

// The secret store's service name for settings values; the account is the
// settings key.
inline constexpr std::string_view kSettingsSecretService = "com.morvai.brindlequay.settings";

struct StoredSetting {
  std::string key;
  std::string value;
  std::string default_value;
  // 0 when the row is absent or was only seeded.
  int64_t updated_at = 0;
  uint8_t group = 0;
  uint8_t kind = 0;
  uint8_t sync_scope = 0;
  uint8_t interface_preference = 0;
  uint8_t secret = 0;
  uint8_t listed = 0;
  uint8_t writable = 0;
};

enum class CloudProviderPreset { kS3, kICloud, kOneDrive, kWebdav, kGoogleDrive };

std::string_view cloud_provider_preset_name(CloudProviderPreset preset);
// The text trimmed must be one of the five names; else "invalid cloud sync
// provider preset".
Result<CloudProviderPreset> parse_cloud_provider_preset(std::string_view text);
// Whether the provider catalogue supports the preset on this platform.
bool cloud_provider_supported(CloudProviderPreset preset);

struct CloudSyncSettings {
  bool enabled = false;
  std::optional<CloudProviderPreset> provider_preset;
  std::optional<std::string> provider_account_id;
};

// "unknown setting key: " + key for keys outside the registry.
Error unknown_setting_key(std::string_view key);

Result<StoredSetting> read_setting(const SettingsStore& store, std::string_view key);
Result<std::string> read_setting_value(const SettingsStore& store, std::string_view key);
// Exactly "1" or "0"; anything else is "invalid bool setting value for " + key.
Result<bool> read_bool_setting(const SettingsStore& store, std::string_view key);

// The row (or the registry default), normalised; no key-specific rules.
Result<StoredSetting> load_stored_setting(const SettingsStore& store,
                                          const domain::SettingDefinition& definition);

// Validates, stores (a secret key in the secret store), marks a synchronised
// key pending with its sync intent, and reads the key back. `now` stamps the
// row whether or not the value changed.
Result<StoredSetting> write_setting(const SettingsStore& store,
                                    const domain::SettingDefinition& definition,
                                    std::string_view value, int64_t now);

// The secret store's value for the key; otherwise the row's value, which is
// moved into the secret store when it is not empty. Without a reachable
// secret service the row's value is read and left where it is.
Result<std::string> load_secret_setting_value(const SettingsStore& store, std::string_view key);
// Stores the value in the secret store (an empty value or the registry
// default removes the entry instead),
// then the row with the empty text and `updated_at`. Nothing is written to
// the row when the secret store refuses.
Status store_secret_setting_value(const SettingsStore& store, std::string_view key,
                                  std::string_view value, int64_t updated_at);

Result<CloudSyncSettings> read_cloud_sync_settings(const SettingsStore& store);

}  // namespace bq::settings
