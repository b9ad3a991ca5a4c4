/*
 * Reads and writes settings whose text lives in a database row or, for secret keys, in the secret
 * store. A read goes through load_stored_setting, which takes the stored value or the registry
 * default and normalises it; read_setting then applies the key's own read rule. A write validates,
 * settles the time stamp, releases dropped cover images, stores the value and, for a synced key,
 * marks it pending and records an intent with that same stamp. No transaction is opened here, so
 * the statements of a write stand or fall together only inside one the caller holds.
 */
#include "core/services/settings/settings_store.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/setting_values.h"
#include "core/domain/setting_values_validation.h"
#include "core/domain/storage_presets.h"
#include "core/services/settings/llm_settings_migration.h"
#include "core/sync/local_state/intents.h"
#include "core/utils/error_codes.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::settings {

namespace {

using domain::SettingDefinition;

// Serves both naming and parsing. The cloud.sync.provider_preset setting holds these texts, so
// after renaming one, values already stored under the old name would no longer match.
constexpr std::pair<CloudProviderPreset, std::string_view> kPresetNames[] = {
    {CloudProviderPreset::kS3, "s3"},
    {CloudProviderPreset::kICloud, "i_cloud"},
    {CloudProviderPreset::kOneDrive, "one_drive"},
    {CloudProviderPreset::kWebdav, "webdav"},
    {CloudProviderPreset::kGoogleDrive, "google_drive"},
};

StoredSetting stored_setting(const SettingDefinition& definition, std::string value,
                             int64_t updated_at) {
  StoredSetting out;
  out.key = std::string(definition.key);
  out.value = std::move(value);
  out.default_value = std::string(definition.default_value);
  out.updated_at = updated_at;
  out.group = definition.group;
  out.kind = definition.kind;
  out.sync_scope = definition.sync_scope;
  out.interface_preference = definition.interface_preference;
  out.secret = definition.secret;
  out.listed = definition.listed;
  out.writable = definition.writable;
  return out;
}

// An unsigned decimal with an optional leading "+", digits only, within 64
// bits; none for anything else.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
  // At most one sign is dropped, so "+2" gives 2 while "++2" and a lone "+" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit 5
    // still fits and gives the 64-bit maximum, while a 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Clamps to 1 through 5 and falls back to "3" for text that is not a number: "0" gives "1", "12"
// gives "5", "-1" gives "3". A number too large for 64 bits also counts as unreadable and gives
// "3", not "5".
std::string concurrency_digit(std::string_view value) {
  const auto n = parse_unsigned(trim_unicode_whitespace(value));
  if (!n) return "3";
  if (*n == 0) return "1";
  if (*n > 5) return "5";
  return std::to_string(*n);
}

// Records the cover objects the new default-cover preferences no longer use,
// so that the synchronisation removes them from the remote store later.
Status record_released_cover_objects(db::Connection& conn, std::string_view account_key,
                                     const std::vector<std::string>& paths, int64_t now) {
  if (paths.empty()) return {};
  // One prepared statement serves the whole loop, hence the reset after each run. The conflict
  // clause makes marking a path again refresh its row instead of failing.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_maintenance_debt (account_key, debt_kind, cursor_json, "
      "debt_units, target_at, deadline_at, updated_at) VALUES (?1, ?2, ?3, 1, ?4, ?4, ?4) "
      "ON CONFLICT(account_key, debt_kind) DO UPDATE SET cursor_json = ?3, debt_units = 1, "
      "target_at = ?4, deadline_at = ?4, updated_at = ?4"));
  for (const std::string& path : paths) {
    const nlohmann::json cursor = {
        {"path", path}, {"blocked_reason", "content_reference_unfenced"}, {"marked_at", now}};
    // The hash of the path is part of debt_kind, so each path has a row of its own under the
    // account.
    stmt.bind_all(account_key, "deferred_content:" + sha256_hex(path), cursor.dump(), now);
    BQ_CHECK(stmt.run());
    BQ_CHECK(stmt.reset());
  }
  return {};
}

// Has to run before the new value is stored, because it reads the old preferences back from the
// store to compare. Without a usable provider or a sync account key it records nothing and
// succeeds.
Status release_dropped_cover_images(const SettingsStore& store, const SettingDefinition& definition,
                                    std::string_view new_value, int64_t now) {
  const StoredSetting current = BQ_TRY(load_stored_setting(store, definition));
  const CloudSyncSettings cloud = BQ_TRY(read_cloud_sync_settings(store));
  if (!cloud.provider_preset) return {};
  const auto account_key = BQ_TRY(sync::local_state::configured_sync_account_key(store.db));
  if (!account_key) return {};
  const auto before = BQ_TRY(domain::parse_default_cover_preferences(current.value));
  const auto after = BQ_TRY(domain::parse_default_cover_preferences(new_value));
  std::vector<std::string> released;
  for (const auto& image : before.images) {
    if (image.cloud_path.empty()) continue;
    bool kept = false;
    // Images are matched by content hash, so one that was merely moved in the list still counts as
    // kept.
    for (const auto& other : after.images) kept = kept || other.sha256 == image.sha256;
    if (!kept) released.push_back(image.cloud_path);
  }
  return record_released_cover_objects(store.db, *account_key, released, now);
}

}  // namespace

std::string_view cloud_provider_preset_name(CloudProviderPreset preset) {
  for (const auto& [value, name] : kPresetNames) {
    if (value == preset) return name;
  }
  return "";
}

Result<CloudProviderPreset> parse_cloud_provider_preset(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  for (const auto& [value, name] : kPresetNames) {
    if (name == trimmed) return value;
  }
  return fail("invalid cloud sync provider preset");
}

bool cloud_provider_supported(CloudProviderPreset preset) {
  return domain::is_cloud_sync_provider_implemented(cloud_provider_preset_name(preset));
}

Error unknown_setting_key(std::string_view key) {
  return Error(error_code::kUnknownSettingKey, fmt::format("unknown setting key: {}", key));
}

Result<std::string> load_secret_setting_value(const SettingsStore& store, std::string_view key) {
  auto secret = store.secrets.read(kSettingsSecretService, key);
  // An unavailable service falls back to the row, while any other read error fails, so that a real
  // error is not taken for a missing secret.
  const bool reachable = secret || !secret_store::is_secret_service_unavailable(secret.error());
  if (!reachable) {
    const auto row = BQ_TRY(db::read_setting_row(store.db, key));
    return row ? row->value : std::string();
  }
  if (!secret) return fail(std::move(secret).error());
  if (*secret) return **secret;
  const auto row = BQ_TRY(db::read_setting_row(store.db, key));
  if (!row || row->value.empty()) return std::string();
  // A value stored in the row by an older version moves into the secret store.
  BQ_CHECK(store_secret_setting_value(store, key, row->value, row->updated_at));
  return row->value;
}

Status store_secret_setting_value(const SettingsStore& store, std::string_view key,
                                  std::string_view value, int64_t updated_at) {
  // A key outside the registry has no default to compare with, so for it an empty value alone
  // removes the entry.
  const auto* definition = domain::setting_definition_for_key(key);
  if (value.empty() || (definition != nullptr && value == definition->default_value)) {
    // Nothing secret to keep. Without a secret service there is no entry to
    // remove, and nothing is written in the clear either way.
    auto removed = store.secrets.remove(kSettingsSecretService, key);
    if (!removed && !secret_store::is_secret_service_unavailable(removed.error())) return removed;
  } else {
    BQ_CHECK(store.secrets.write(kSettingsSecretService, key,
                                 fmt::format("Brindle Quay setting {}", key), value));
  }
  // Comes last, so a failure above leaves a value not yet moved intact in the row. Writing the
  // empty text is also what clears a secret stored there earlier.
  return db::upsert_setting_row(store.db, key, "", updated_at);
}

Result<StoredSetting> load_stored_setting(const SettingsStore& store,
                                          const SettingDefinition& definition) {
  const auto row = BQ_TRY(db::read_setting_row(store.db, definition.key));
  std::string value = row ? row->value : std::string(definition.default_value);
  const int64_t updated_at = row ? row->updated_at : 0;
  if (definition.secret != 0) {
    // For a secret key the row's text is replaced here, but the time read above stays valid, since
    // moving a value into the secret store keeps its updated_at.
    value = BQ_TRY(load_secret_setting_value(store, definition.key));
    if (value.empty()) value = std::string(definition.default_value);
  }
  return stored_setting(definition, domain::normalize_stored_setting(definition, value),
                        updated_at);
}

Result<StoredSetting> read_setting(const SettingsStore& store, std::string_view key) {
  const SettingDefinition* definition = domain::setting_definition_for_key(key);
  if (definition == nullptr) return fail(unknown_setting_key(key));
  if (definition->read_rule == domain::kSettingReadAfterLlmMigration) {
    // Runs before the load below, so that values the migration brings over are seen by this same
    // read.
    BQ_CHECK(migrate_llm_settings(store));
  }
  StoredSetting setting = BQ_TRY(load_stored_setting(store, *definition));
  switch (definition->read_rule) {
    case domain::kSettingReadSystemVoice:
      // The provider is looked up only once the voice is "system". That lookup comes back through
      // read_setting, so tts.provider must not have this rule itself, or its own value "system"
      // would recurse without end.
      if (trim_unicode_whitespace(setting.value) == "system" &&
          BQ_TRY(read_setting_value(store, "tts.provider")) == "system") {
        setting.value.clear();
      }
      break;
    case domain::kSettingReadConcurrency:
      setting.value = concurrency_digit(setting.value);
      break;
    case domain::kSettingReadAllowedOrDefault: {
      bool allowed = false;
      for (auto word : definition->allowed_values) allowed = allowed || word == setting.value;
      if (!allowed) setting.value = std::string(definition->default_value);
      break;
    }
    default:
      break;
  }
  return setting;
}

Result<std::string> read_setting_value(const SettingsStore& store, std::string_view key) {
  return BQ_TRY(read_setting(store, key)).value;
}

Result<bool> read_bool_setting(const SettingsStore& store, std::string_view key) {
  const auto value = read_setting_value(store, key);
  if (!value) return fail(value.error());
  if (*value == "1") return true;
  if (*value == "0") return false;
  return fail(fmt::format("invalid bool setting value for {}", key));
}

Result<StoredSetting> write_setting(const SettingsStore& store, const SettingDefinition& definition,
                                    std::string_view value, int64_t now) {
  // Validation precedes the writes below, so a refused value leaves the row, the secret store and
  // the sync records as they were.
  const std::string validated = BQ_TRY(domain::validate_setting_value(definition, value));
  if (definition.sync_scope == domain::kSettingSynced) {
    // The newest write of a synced setting is the one every device keeps,
    // told by its time: a change made while the value it replaces is
    // stamped later than this computer's clock (the clock was set back, or
    // a value came from a device whose clock is ahead) is stamped just past
    // it, so that the replaced value does not come back from the account.
    if (const auto row = BQ_TRY(db::read_setting_row(store.db, definition.key))) {
      // The adjusted time replaces now for the rest of the method. With the row at 10000, a write
      // at 6400 becomes 10001.
      now = stamp_past(row->updated_at, now);
    }
  }
  if (definition.key == db::kDefaultCoverSettingKey) {
    BQ_CHECK(release_dropped_cover_images(store, definition, validated, now));
  }
  if (definition.secret != 0) {
    BQ_CHECK(store_secret_setting_value(store, definition.key, validated, now));
  } else {
    BQ_CHECK(db::upsert_setting_row(store.db, definition.key, validated, now));
  }
  if (definition.sync_scope == domain::kSettingSynced) {
    BQ_CHECK(db::mark_synced_setting_pending(store.db, definition.key, now));
    const std::string entity = fmt::format("setting:{}", definition.key);
    sync::local_state::LocalChangeIntent intent;
    intent.reason = "local_mutation";
    intent.scopes = {"account"};
    intent.entity_keys = {entity};
    intent.coalesce_key = entity;
    intent.now = now;
    BQ_TRY(sync::local_state::record_local_change_intent(store.db, std::move(intent)));
  }
  // Reads back without read_setting's key rules, so for a key that has one the returned value can
  // differ from a later read_setting.
  return load_stored_setting(store, definition);
}

Result<CloudSyncSettings> read_cloud_sync_settings(const SettingsStore& store) {
  CloudSyncSettings out;
  out.enabled = BQ_TRY(read_bool_setting(store, "cloud.sync.enabled"));
  const std::string preset = BQ_TRY(read_setting_value(store, "cloud.sync.provider_preset"));
  if (!is_blank(preset)) {
    const CloudProviderPreset parsed = BQ_TRY(parse_cloud_provider_preset(preset));
    // A known but unsupported provider is left unset, like a blank one, and is not an error.
    if (cloud_provider_supported(parsed)) out.provider_preset = parsed;
  }
  out.provider_account_id = BQ_TRY(sync::local_state::read_sync_account_id(store.db));
  return out;
}

}  // namespace bq::settings
