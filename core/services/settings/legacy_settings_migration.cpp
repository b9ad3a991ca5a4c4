/*
 * Converts settings that an older front end kept in its own formats into rows of the settings
 * table, passing over a key whose row already has a stamp above 0. `migrate_legacy_settings` walks
 * a fixed key list in one transaction, takes the first candidate for a key, lets `legacy_value`
 * convert it, writes the result and merges its change notice. Conversion has no error result: a
 * theme, display style or card list that cannot be read becomes a default, which is then stored
 * like a converted value. The projection is built after the writes and before the commit, so it is
 * read in the same transaction.
 */
#include "core/services/settings/legacy_settings_migration.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/appearance_defaults.h"
#include "core/domain/setting_values.h"
#include "core/domain/setting_values_validation.h"
#include "core/utils/text.h"

namespace bq::settings {

namespace {

using nlohmann::json;

// Every key here must have a registry definition, because the definition pointer is dereferenced
// directly. A key without its own branch in `legacy_value` is converted as home cards.
constexpr std::string_view kMigratedKeys[] = {"reader.theme.v1", "library.display_style",
                                              "home.cards.v1", "reader.restore_on_launch"};

std::string registry_default(std::string_view key) {
  return std::string(domain::setting_definition_for_key(key)->default_value);
}

// Known kinds only, first occurrence of each, in order.
std::vector<std::string> known_kinds(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (domain::is_home_card_kind(name) && std::find(out.begin(), out.end(), name) == out.end()) {
      out.push_back(name);
    }
  }
  return out;
}

// Adds the goal card only when it is missing; one that stands further down is not moved. So
// [volume, goal] stays as it is, while [volume] becomes [goal, volume].
void ensure_goal_first(std::vector<std::string>& kinds) {
  if (std::find(kinds.begin(), kinds.end(), "reading_goal") == kinds.end()) {
    kinds.insert(kinds.begin(), "reading_goal");
  }
}

void ensure_habit_last(std::vector<std::string>& kinds) {
  if (std::find(kinds.begin(), kinds.end(), "reading_habit") == kinds.end()) {
    kinds.push_back("reading_habit");
  }
}

std::vector<std::string> string_elements(const json& array) {
  std::vector<std::string> out;
  for (const json& element : array) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

// nullopt means the text does not have the shape its source uses, and the caller then takes the
// default. An empty list is a valid result, for example from a desktop array whose cards are all
// disabled.
std::optional<std::vector<std::string>> home_card_kinds(std::string_view source,
                                                        std::string_view raw) {
  if (source == "desktop") {
    // With exceptions switched off, bad JSON gives a discarded value, which is not an array and so
    // leaves by the same exit as a wrong shape.
    const json value = json::parse(raw, nullptr, false);
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const json& card : value) {
      if (!card.is_object()) continue;
      const auto enabled = card.find("enabled");
      // Only a literal false drops the card; a missing `enabled`, or one of another type, counts
      // as enabled.
      if (enabled != card.end() && *enabled == false) continue;
      const auto kind = card.find("kind");
      if (kind != card.end() && kind->is_string()) names.push_back(kind->get<std::string>());
    }
    return known_kinds(names);
  }
  if (source.starts_with("ios")) {
    const json value = json::parse(raw, nullptr, false);
    if (value.is_array()) {
      auto kinds = known_kinds(string_elements(value));
      ensure_goal_first(kinds);
      ensure_habit_last(kinds);
      return kinds;
    }
    if (!value.is_object()) return std::nullopt;
    const auto list = value.find("kinds");
    if (list == value.end() || !list->is_array()) return std::nullopt;
    auto kinds = known_kinds(string_elements(*list));
    const auto version = value.find("version");
    // Version 2 gains a missing goal card but no habit card. An object with another version, or
    // none, keeps its list as it stands, unlike the bare array above, which gains both.
    if (version != value.end() && version->is_number() && *version == 2) ensure_goal_first(kinds);
    return kinds;
  }
  if (source.starts_with("android") && source.size() >= 7) {
    std::vector<std::string> names;
    size_t start = 0;
    while (true) {
      const size_t comma = raw.find(',', start);
      names.emplace_back(
          raw.substr(start, comma == std::string_view::npos ? raw.npos : comma - start));
      // The piece after the last comma is stored before the loop ends, so text without a comma
      // still gives one name.
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    auto kinds = known_kinds(names);
    if (source != "android_v3") {
      ensure_goal_first(kinds);
      ensure_habit_last(kinds);
    }
    return kinds;
  }
  return std::nullopt;
}

std::string legacy_reader_theme_value(const SettingsStore& store, std::string_view raw) {
  auto parsed =
      raw.empty() ? Result<domain::ReaderTheme>(fail("empty")) : domain::parse_reader_theme(raw);
  domain::ReaderTheme theme = parsed ? std::move(*parsed) : domain::default_reader_theme_values();
  // These two choices come from the theme on this device, whatever the legacy text says, so this
  // load has to happen before the caller writes the new theme.
  if (auto current = load_reader_theme(store)) {
    theme.allow_java_script = current->allow_java_script;
    theme.typography.double_column = current->typography.double_column;
  }
  // A stamp of 0 means the separate page turn setting was not set here, and the mode from the
  // legacy theme stays.
  if (auto page_turn = read_setting(store, "reader.page_turn_mode");
      page_turn && page_turn->updated_at >= 1) {
    theme.page_turn_mode = page_turn->value;
  }
  auto text = domain::serialize_reader_theme(theme);
  return text ? std::move(*text) : registry_default("reader.theme.v1");
}

std::string legacy_value(const SettingsStore& store, std::string_view key,
                         const LegacySettingCandidate& candidate) {
  // A missing raw value is treated like empty text.
  const std::string raw(trim_unicode_whitespace(candidate.raw_value.value_or("")));
  if (key == "reader.theme.v1") return legacy_reader_theme_value(store, raw);
  if (key == "library.display_style") {
    return raw == "grid" || raw == "list" ? raw : registry_default(key);
  }
  if (key == "reader.restore_on_launch") {
    return domain::normalize_stored_setting(*domain::setting_definition_for_key(key), raw);
  }
  return legacy_home_cards_value(candidate.source, raw);
}

}  // namespace

std::string legacy_home_cards_value(std::string_view source, std::string_view raw) {
  if (raw.empty()) return registry_default("home.cards.v1");
  const auto kinds = home_card_kinds(source, raw);
  return kinds ? domain::encode_home_cards(*kinds) : registry_default("home.cards.v1");
}

Result<std::pair<SettingsProjection, domain::CoreDomainChangeBatch>> migrate_legacy_settings(
    const SettingsStore& store, const std::vector<LegacySettingCandidate>& candidates,
    int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(store.db, store.db.default_transaction_kind()));
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  for (std::string_view key : kMigratedKeys) {
    const auto row = BQ_TRY(db::read_setting_row(store.db, key));
    if (candidates.empty() || (row && row->updated_at > 0)) continue;
    const auto candidate = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const auto& c) { return c.key == key; });
    if (candidate == candidates.end()) continue;
    const std::string value = legacy_value(store, key, *candidate);
    // The row is written with `now` as its time; a value above 0 is what makes a later call skip
    // the key.
    BQ_TRY(write_setting(store, *domain::setting_definition_for_key(key), value, now));
    domain::merge_change_batch(batch, domain::setting_change_batch_for_key(key));
  }
  SettingsProjection projection = BQ_TRY(build_settings_projection(store));
  BQ_CHECK(tx.commit());
  return std::pair{std::move(projection), std::move(batch)};
}

}  // namespace bq::settings
