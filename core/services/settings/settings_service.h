// The settings service: typed reads of the settings other areas need as
// values, the projection the front end loads in one call, and the
// transactional update of one key that returns its change notice.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/domain/llm_config.h"
#include "core/domain/reader_theme.h"
#include "core/domain/setting_values.h"
#include "core/domain/text_sectioning/sectioning_profile.h"
#include "core/json/record.h"
#include "core/services/settings/settings_store.h"

namespace bq::settings {

struct SettingsProjectionEntry {
  std::string key;
  std::string value;
};
BQ_JSON_RECORD(SettingsProjectionEntry, "SettingsProjectionEntry",
               field("key", &SettingsProjectionEntry::key),
               field("value", &SettingsProjectionEntry::value))

struct SettingsProjection {
  // "sha256:" and 64 lower-case hex digits over the entries.
  std::string revision;
  std::vector<SettingsProjectionEntry> entries;
};
BQ_JSON_RECORD(SettingsProjection, "SettingsProjection",
               field("revision", &SettingsProjection::revision),
               field("entries", &SettingsProjection::entries))

struct ReaderPreferences {
  bool always_new_ask_book_conversation = false;
  bool always_new_note = false;
  bool mark_all_notes = false;
  bool tap_to_turn = false;
  bool tap_always_next_page = false;
  bool tap_to_view_image = false;
  std::string page_turn_mode;
  std::string cover_animation_mode;
  std::string quick_action;
  bool use_traditional_toc = false;
  bool always_show_translation = false;
  bool book_simulation = false;
  bool prevent_auto_lock = false;
  bool show_status_bar = false;
};

// What an update hands back: the stored setting and its change notice,
// which is empty when the stored value did not change.
template <class T>
using Updated = std::pair<T, domain::CoreDomainChangeBatch>;

Result<domain::ReaderTheme> load_reader_theme(const SettingsStore& store);
Result<domain::ReadingGoalSettings> load_reading_goal_settings(const SettingsStore& store);
// The model configuration and the answer configuration (the override of
// "ask_book_answer", or an empty configuration).
Result<std::pair<domain::LlmConfig, domain::LlmConfig>> read_llm_settings(
    const SettingsStore& store);
Result<domain::LlmFeatureOverrides> read_llm_feature_overrides(const SettingsStore& store);
Result<std::optional<domain::LlmConfig>> take_llm_feature_override(const SettingsStore& store,
                                                                   std::string_view feature);
// 1 to 5.
Result<int> read_ai_max_request_concurrency(const SettingsStore& store);
// The row as stored (no registry default); none when blank or unsupported.
Result<std::optional<CloudProviderPreset>> read_stored_provider_preset(const SettingsStore& store);
Result<domain::TextSectioningProfile> read_text_heading_regex(const SettingsStore& store);

// Reads every listed key; runs inside the caller's transaction.
Result<SettingsProjection> build_settings_projection(const SettingsStore& store);
// The same in a transaction of its own.
Result<SettingsProjection> load_settings_projection(const SettingsStore& store);

Result<Updated<StoredSetting>> update_setting_value(const SettingsStore& store,
                                                    std::string_view key, std::string_view value,
                                                    int64_t now);
// Stores the theme in its canonical text and reads it back.
Result<Updated<domain::ReaderTheme>> update_reader_theme_value(const SettingsStore& store,
                                                               const domain::ReaderTheme& theme,
                                                               int64_t now);
// The values are taken as unsigned, so a negative one is out of range.
Result<Updated<domain::ReadingGoalSettings>> update_reading_goal_settings_value(
    const SettingsStore& store, int64_t daily_read_minutes, int64_t yearly_finished_book_count,
    int64_t now);
// Writes the three cloud keys (bypassing their read-only flag) and reads
// them back.
Result<CloudSyncSettings> write_cloud_sync_settings(const SettingsStore& store,
                                                    const CloudSyncSettings& settings, int64_t now);

}  // namespace bq::settings
