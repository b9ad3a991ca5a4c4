// The settings registry: every settings key the system knows, with its
// default text, allowed values and flags, in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace bq::domain {

// Groups of settings. A group picks the change domains of its keys, and
// cloud keys never go into a data export.
inline constexpr uint8_t kSettingGroupAppShell = 0;
inline constexpr uint8_t kSettingGroupReader = 1;
inline constexpr uint8_t kSettingGroupReadingHome = 2;
inline constexpr uint8_t kSettingGroupReadAloud = 3;
inline constexpr uint8_t kSettingGroupAi = 4;
inline constexpr uint8_t kSettingGroupLibrary = 5;
inline constexpr uint8_t kSettingGroupCloud = 6;
inline constexpr uint8_t kSettingGroupReadingProfile = 7;
inline constexpr uint8_t kSettingGroupOnboarding = 8;

// Value kinds of a setting.
inline constexpr uint8_t kSettingKindBool = 0;
inline constexpr uint8_t kSettingKindText = 1;
inline constexpr uint8_t kSettingKindChoice = 2;

// Synchronisation scopes of a setting.
inline constexpr uint8_t kSettingSynced = 0;
inline constexpr uint8_t kSettingLocal = 1;
inline constexpr uint8_t kSettingLocalUnexported = 2;

// How a stored value is read, beyond its kind's rules (read_setting).
inline constexpr uint8_t kSettingReadAsStored = 0;
// A value outside the allowed values reads as the default.
inline constexpr uint8_t kSettingReadAllowedOrDefault = 1;
// A whole number reads clamped to 1..5; anything else reads as 3.
inline constexpr uint8_t kSettingReadConcurrency = 2;
// "system" reads as no voice while the provider is the system's own.
inline constexpr uint8_t kSettingReadSystemVoice = 3;
// A row of the model configuration: the legacy model tiers are moved into
// the per-feature overrides (once) before it is read or written.
inline constexpr uint8_t kSettingReadAfterLlmMigration = 4;

// The group value that lists every definition.
inline constexpr uint8_t kAllSettingGroups = 255;

struct SettingDefinition {
  std::string_view key;
  std::string_view default_value;
  // Empty: any text.
  std::span<const std::string_view> allowed_values;
  uint8_t group = 0;
  uint8_t kind = 0;
  uint8_t sync_scope = 0;
  // 1 for a preference of the program's own interface (its appearance, its
  // start, how it reads and shows the library, the switches of AI and cloud
  // sync); 0 for the configuration of a service (read-aloud, the models),
  // structured records and the values that only travel between devices.
  // Carried into StoredSetting; nothing decides on it.
  uint8_t interface_preference = 0;
  uint8_t secret = 0;
  uint8_t listed = 0;
  uint8_t writable = 0;
  uint8_t reserved = 0;
  uint8_t read_rule = kSettingReadAsStored;
};

// The built-in pattern of chapter headings in imported plain text.
extern const std::string_view kDefaultTextHeadingPattern;

// All 113 definitions in registry order.
std::span<const SettingDefinition> settings_registry();

// The definition whose key equals `key` byte for byte.
const SettingDefinition* setting_definition_for_key(std::string_view key);

// The definitions of one group in registry order; kAllSettingGroups gives all.
std::vector<const SettingDefinition*> list_setting_definitions(uint8_t group);

// The definitions synchronised between devices, in registry order.
std::vector<const SettingDefinition*> list_synced_setting_definitions();

// The keys of the structured settings that travel between devices.
std::vector<std::string_view> list_structured_setting_keys();


}  // namespace bq::domain
