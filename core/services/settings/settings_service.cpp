/*
 * Turns stored setting rows into typed values and applies checked updates that report what they
 * changed. Typed reads fetch a setting's text through the store and hand it to a parser; the
 * provider preset is taken straight from its row. An update finds the key's definition, checks the
 * value, then loads the old setting and writes the new one in one transaction, and compares the
 * two to decide whether a change notice is due. The projection gathers the listed keys, sorts them
 * and hashes them, so equal contents give equal revisions. State lives in the SettingsStore passed
 * in, not here.
 */
#include "core/services/settings/settings_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/appearance_defaults.h"
#include "core/services/settings/llm_settings_migration.h"
#include "core/utils/error_codes.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::settings {

namespace {

using domain::CoreDomainChangeBatch;

// Hashes the byte length before the text, so the border between two fields is part of the digest.
// Without it, key "ab" with value "c" and key "a" with value "bc" would feed the same bytes.
void update_length_prefixed(Sha256& digest, std::string_view text) {
  uint64_t size = text.size();
  std::array<uint8_t, 8> bytes{};
  // Shifting out the lowest byte first gives the same digest on machines of either byte order: a
  // length of 258 becomes 2, 1 and six zeros.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(size >> (8 * i));
  digest.update(std::span<const uint8_t>(bytes));
  digest.update(text);
}

// Hands the value back only once the commit has succeeded. A failure in body returns early, before
// the commit, so its writes do not stay. T has to be named by the caller, as it cannot be deduced
// from body.
template <class T>
Result<T> in_transaction(db::Connection& conn, const auto& body) {
  // The connection chooses the kind. With an immediate one SQLite takes the write lock here,
  // before body reads anything, so a body that reads and then writes does its waiting at the
  // start.
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  T value = BQ_TRY(body());
  BQ_CHECK(tx.commit());
  return value;
}

// Covers only the keys named here; a value for another key passes. The checks look at the trimmed
// text, while the caller passes the untrimmed one on to write_setting.
Status check_key_specific_value(const domain::SettingDefinition& definition,
                                std::string_view value) {
  const std::string_view key = definition.key;
  const std::string_view trimmed = trim_unicode_whitespace(value);
  // Compares whole values, case included. Being a lambda, it searches the list only after the key
  // has matched.
  const auto allowed = [&] {
    return std::find(definition.allowed_values.begin(), definition.allowed_values.end(), trimmed) !=
           definition.allowed_values.end();
  };
  if (key == "tts.provider" && !allowed()) return fail("invalid TTS provider");
  if (key == "llm.model.protocol" && !allowed()) return fail("invalid LLM protocol");
  if (key == "llm.provider" && !allowed()) return fail("invalid LLM provider");
  // One unknown feature name refuses the whole value: {"summary":{}} parses but is turned down in
  // the loop. A parse failure is returned with its own error.
  if (key == "llm.feature_overrides.v1") {
    const auto overrides = BQ_TRY(domain::parse_llm_feature_overrides(trimmed));
    for (const auto& [feature, config] : overrides) {
      const auto& names = domain::kLlmOverrideFeatures;
      if (std::find(std::begin(names), std::end(names), feature) == std::end(names)) {
        return fail("invalid LLM feature override");
      }
    }
  }
  return {};
}

}  // namespace

// A failed parse goes to the caller as an error; no default theme is put in its place here.
Result<domain::ReaderTheme> load_reader_theme(const SettingsStore& store) {
  return domain::parse_reader_theme(BQ_TRY(read_setting_value(store, "reader.theme.v1")));
}

Result<domain::ReadingGoalSettings> load_reading_goal_settings(const SettingsStore& store) {
  return domain::parse_reading_goal_settings(BQ_TRY(read_setting_value(store, "reading.goal.v1")));
}

// Reading a model key first moves the settings of the old tiers, so the fields and the override
// looked up at the end already see the moved values.
Result<std::pair<domain::LlmConfig, domain::LlmConfig>> read_llm_settings(
    const SettingsStore& store) {
  domain::LlmConfig model;
  model.base_url = BQ_TRY(read_setting_value(store, "llm.model.base_url"));
  model.api_key = BQ_TRY(read_setting_value(store, "llm.model.api_key"));
  model.model = BQ_TRY(read_setting_value(store, "llm.model.model"));
  const bool compatible = BQ_TRY(read_bool_setting(store, "llm.model.anthropic_compatible"));
  const std::string protocol = BQ_TRY(read_setting_value(store, "llm.model.protocol"));
  const std::string provider = BQ_TRY(read_setting_value(store, "llm.provider"));
  model.protocol = domain::parse_llm_protocol(protocol);
  // A recognised protocol outranks the stored flag; the flag decides only when the protocol text
  // was not recognised.
  model.anthropic_compatible =
      model.protocol ? *model.protocol == domain::LlmProtocol::kAnthropic : compatible;
  model.provider_mode = domain::LlmProviderMode::Custom;
  // The stored provider counts only where the on-device model is available; elsewhere the mode
  // stays Custom whatever the row says.
  if (domain::is_on_device_model_available()) {
    if (const auto mode = domain::parse_llm_provider_mode(provider)) {
      model.provider_mode = *mode;
    } else {
      // Without a recognised provider, one filled field is enough for Custom: a base URL alone
      // gives Custom, three blank fields give AppleIntelligence.
      const bool configured =
          !is_blank(model.base_url) || !is_blank(model.api_key) || !is_blank(model.model);
      model.provider_mode =
          configured ? domain::LlmProviderMode::Custom : domain::LlmProviderMode::AppleIntelligence;
    }
  }
  auto answer = BQ_TRY(take_llm_feature_override(store, "ask_book_answer"));
  return std::pair{std::move(model), answer ? std::move(*answer) : domain::LlmConfig{}};
}

Result<domain::LlmFeatureOverrides> read_llm_feature_overrides(const SettingsStore& store) {
  return domain::parse_llm_feature_overrides(
      BQ_TRY(read_setting_value(store, "llm.feature_overrides.v1")));
}

// Parses the whole map on each call and moves one entry out of that local copy, so the stored
// overrides stay as they are. A feature without an entry gives an empty optional, not an error.
Result<std::optional<domain::LlmConfig>> take_llm_feature_override(const SettingsStore& store,
                                                                   std::string_view feature) {
  auto overrides = BQ_TRY(read_llm_feature_overrides(store));
  auto it = overrides.find(std::string(feature));
  if (it == overrides.end()) return std::optional<domain::LlmConfig>();
  return std::optional<domain::LlmConfig>(std::move(it->second));
}

Result<int> read_ai_max_request_concurrency(const SettingsStore& store) {
  // read_setting has already reduced the value to one digit from 1 to 5.
  const std::string digit = BQ_TRY(read_setting_value(store, "ai.max_request_concurrency"));
  // Guards the subtraction below: "5" gives 5, while "", "0" or "10" gives 3 instead of an error.
  if (digit.size() != 1 || digit[0] < '1' || digit[0] > '5') return 3;
  return digit[0] - '0';
}

Result<std::optional<CloudProviderPreset>> read_stored_provider_preset(const SettingsStore& store) {
  const auto row = BQ_TRY(db::read_setting_row(store.db, "cloud.sync.provider_preset"));
  if (!row || is_blank(row->value)) return std::optional<CloudProviderPreset>();
  // Text the parser refuses is an error, whereas a preset that parses but is not supported counts
  // as none.
  const CloudProviderPreset preset = BQ_TRY(parse_cloud_provider_preset(row->value));
  if (!cloud_provider_supported(preset)) return std::optional<CloudProviderPreset>();
  return std::optional<CloudProviderPreset>(preset);
}

Result<domain::TextSectioningProfile> read_text_heading_regex(const SettingsStore& store) {
  return domain::text_sectioning_profile_from_heading_pattern(
      BQ_TRY(read_setting_value(store, "import.text_heading_regex")));
}

// One key that cannot be read fails the whole projection. Values are taken as the typed reads see
// them, so a listed secret appears with its real value, not with the empty text of its row.
Result<SettingsProjection> build_settings_projection(const SettingsStore& store) {
  SettingsProjection projection;
  for (const auto& definition : domain::settings_registry()) {
    if (definition.listed == 0) continue;
    projection.entries.push_back(
        {std::string(definition.key), BQ_TRY(read_setting_value(store, definition.key))});
  }
  // Has to come before the hashing, so that the revision does not depend on the order of the
  // registry.
  std::sort(projection.entries.begin(), projection.entries.end(),
            [](const auto& a, const auto& b) { return a.key < b.key; });
  Sha256 digest;
  for (const auto& entry : projection.entries) {
    update_length_prefixed(digest, entry.key);
    update_length_prefixed(digest, entry.value);
  }
  projection.revision = "sha256:" + digest.finish_hex();
  return projection;
}

// One transaction around the reads keeps the rows to a single state of the database even if
// another connection commits meanwhile.
Result<SettingsProjection> load_settings_projection(const SettingsStore& store) {
  return in_transaction<SettingsProjection>(store.db,
                                            [&] { return build_settings_projection(store); });
}

Result<Updated<StoredSetting>> update_setting_value(const SettingsStore& store,
                                                    std::string_view key, std::string_view value,
                                                    int64_t now) {
  const domain::SettingDefinition* definition = domain::setting_definition_for_key(key);
  if (definition == nullptr) return fail(unknown_setting_key(key));
  // Moving the old tiers first lets the new value land on top of what was moved. It also precedes
  // the writable check, so even a refused update may have moved them.
  if (definition->read_rule == domain::kSettingReadAfterLlmMigration) {
    BQ_CHECK(migrate_llm_settings(store));
  }
  if (definition->writable == 0) return fail(Error(error_code::kSettingNotWritable, fmt::format("setting is not writable: {}", key)));
  std::string stored_value(value);
  // Parsing and serialising again gives equal themes one text, which the comparison of old and new
  // below relies on.
  if (key == "reader.theme.v1") {
    const auto theme = BQ_TRY(domain::parse_reader_theme(trim_unicode_whitespace(value)));
    stored_value = BQ_TRY(domain::serialize_reader_theme(theme));
  } else {
    BQ_CHECK(check_key_specific_value(*definition, value));
  }
  using Pair = std::pair<StoredSetting, StoredSetting>;
  // Loading the old setting inside the transaction of the write keeps another connection's write
  // from slipping in between the two.
  auto [before, after] = BQ_TRY(in_transaction<Pair>(store.db, [&]() -> Result<Pair> {
    StoredSetting old = BQ_TRY(load_stored_setting(store, *definition));
    StoredSetting written = BQ_TRY(write_setting(store, *definition, stored_value, now));
    return Pair{std::move(old), std::move(written)};
  }));
  // Compares the stored forms, so "true" over a stored "1" is no change. The row has been written
  // again all the same, and the result carries its new time.
  if (before.value == after.value)
    return Updated<StoredSetting>{std::move(after), domain::new_change_batch()};
  CoreDomainChangeBatch batch = domain::setting_change_batch_for_key(key);
  if (key == "reader.hide_finished_books") batch.reading_home_changed = true;
  domain::normalize_change_batch(batch);
  return Updated<StoredSetting>{std::move(after), std::move(batch)};
}

Result<Updated<domain::ReaderTheme>> update_reader_theme_value(const SettingsStore& store,
                                                               const domain::ReaderTheme& theme,
                                                               int64_t now) {
  const std::string text = BQ_TRY(domain::serialize_reader_theme(theme));
  auto updated = BQ_TRY(update_setting_value(store, "reader.theme.v1", text, now));
  // Returns the theme as stored, not as passed: a line spacing of 500 comes back as 200.
  return Updated<domain::ReaderTheme>{BQ_TRY(load_reader_theme(store)), std::move(updated.second)};
}

Result<Updated<domain::ReadingGoalSettings>> update_reading_goal_settings_value(
    const SettingsStore& store, int64_t daily_read_minutes, int64_t yearly_finished_book_count,
    int64_t now) {
  // The cast turns -1 into 18446744073709551615, far above both upper limits, so the encoder
  // refuses it with its range error.
  const domain::ReadingGoalSettings goal{static_cast<uint64_t>(daily_read_minutes),
                                         static_cast<uint64_t>(yearly_finished_book_count)};
  const std::string text = BQ_TRY(domain::encode_reading_goal_settings(goal));
  auto updated = BQ_TRY(update_setting_value(store, "reading.goal.v1", text, now));
  return Updated<domain::ReadingGoalSettings>{goal, std::move(updated.second)};
}

// Opens no transaction, so the three writes stand or fall together only inside one held by the
// caller.
Result<CloudSyncSettings> write_cloud_sync_settings(const SettingsStore& store,
                                                    const CloudSyncSettings& settings,
                                                    int64_t now) {
  // Calls write_setting directly, which skips the writable check of update_setting_value. The key
  // must be in the registry, as its definition is dereferenced at once.
  const auto write = [&](std::string_view key, std::string_view value) -> Status {
    BQ_TRY(write_setting(store, *domain::setting_definition_for_key(key), value, now));
    return {};
  };
  BQ_CHECK(write("cloud.sync.enabled", settings.enabled ? "1" : "0"));
  // An absent preset is stored as empty text, which read_stored_provider_preset reads as none.
  BQ_CHECK(
      write("cloud.sync.provider_preset",
            settings.provider_preset ? cloud_provider_preset_name(*settings.provider_preset) : ""));
  BQ_CHECK(write(
      "cloud.sync.provider_account_id",
      settings.provider_account_id ? trim_unicode_whitespace(*settings.provider_account_id) : ""));
  return read_cloud_sync_settings(store);
}

}  // namespace bq::settings
