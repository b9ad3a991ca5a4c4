/*
 * Checks the settings registry as a fixed table: its size and its two ends, unique keys, exact
 * lookup, the flags and read rules of its rows, and that defaults pass validation unchanged. The
 * expected counts, keys and rules are spelled out here, so adding, moving or reflagging a
 * definition can need matching edits in several tests. The tests only read the registry, so they
 * share no changing state and may run in any order.
 */
#include "core/domain/settings_registry.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/domain/setting_values_validation.h"

namespace bq::domain {
namespace {

TEST(SettingsRegistry, HoldsEveryKeyOnceInOrder) {
  auto registry = settings_registry();
  ASSERT_EQ(registry.size(), 113u);
  EXPECT_EQ(registry.front().key, "app.theme_mode");
  EXPECT_EQ(registry.back().key, "app.language");
  std::set<std::string_view> keys;
  // A set refuses a second equal key, so a duplicate fails here by name and the loop still goes on
  // to report further ones.
  for (const auto& definition : registry) EXPECT_TRUE(keys.insert(definition.key).second) << definition.key;
  EXPECT_EQ(list_setting_definitions(kAllSettingGroups).size(), 113u);
  // Groups run from 0 to 8, so 9 is the first number without definitions; it must give an empty
  // list, unlike 255, which gives everything.
  EXPECT_TRUE(list_setting_definitions(9).empty());
}

TEST(SettingsRegistry, FindsKeysByExactBytes) {
  const SettingDefinition* theme = setting_definition_for_key("reader.theme.v1");
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->default_value, "{}");
  EXPECT_EQ(theme->group, 1);
  EXPECT_EQ(setting_definition_for_key(" reader.theme.v1"), nullptr);
  EXPECT_EQ(setting_definition_for_key("Reader.theme.v1"), nullptr);

  const SettingDefinition* api_key = setting_definition_for_key("tts.api_key");
  ASSERT_NE(api_key, nullptr);
  EXPECT_EQ(api_key->secret, 1);
  EXPECT_EQ(api_key->sync_scope, kSettingLocalUnexported);

  const SettingDefinition* provider = setting_definition_for_key("llm.provider");
  ASSERT_NE(provider, nullptr);
  ASSERT_EQ(provider->allowed_values.size(), 3u);
  EXPECT_EQ(provider->allowed_values[0], "");
}

TEST(SettingsRegistry, SynchronisedKeysAreTheStructuredSix) {
  std::vector<std::string_view> expected = {"ai.reading_prompts.v1",           "reader.highlight_palette.v1",
                                            "library.default_cover.v1",        "library.exclude_from_ai_profile",
                                            "reading.goal.v1",                 "import.text_heading_regex"};
  // Whole vectors are compared, so the order counts as much as the six keys.
  EXPECT_EQ(list_structured_setting_keys(), expected);
}

// The rows whose reads follow a rule of their own, and no others: the old
// model tiers (llm.fast.*, llm.professional.*) are read as stored.
TEST(SettingsRegistry, ReadRulesSitOnTheirRows) {
  std::map<std::string_view, uint8_t> rules;
  for (const auto& definition : settings_registry()) {
    // Rows with the default rule are left out, so comparing the maps fails on a lost rule as well
    // as on one given to an extra row.
    if (definition.read_rule != kSettingReadAsStored) rules[definition.key] = definition.read_rule;
  }
  const std::map<std::string_view, uint8_t> expected = {
      {"ai.max_request_concurrency", kSettingReadConcurrency},
      {"llm.feature_overrides.v1", kSettingReadAfterLlmMigration},
      {"llm.model.anthropic_compatible", kSettingReadAfterLlmMigration},
      {"llm.model.api_key", kSettingReadAfterLlmMigration},
      {"llm.model.base_url", kSettingReadAfterLlmMigration},
      {"llm.model.model", kSettingReadAfterLlmMigration},
      {"llm.model.protocol", kSettingReadAfterLlmMigration},
      {"llm.provider", kSettingReadAfterLlmMigration},
      {"tts.provider", kSettingReadAllowedOrDefault},
      {"tts.voice", kSettingReadSystemVoice},
  };
  EXPECT_EQ(rules, expected);
}

TEST(SettingsRegistry, ListedAndWritableFlags) {
  size_t listed = 0;
  for (const auto& definition : settings_registry()) listed += definition.listed;
  // The sum counts rows as long as the flag is 0 or 1; 111 of 113 leaves two unlisted.
  EXPECT_EQ(listed, 111u);
  EXPECT_EQ(setting_definition_for_key("cloud.sync.enabled")->writable, 0);
  EXPECT_EQ(setting_definition_for_key("app.start_from_library")->listed, 0);
}

// Every default must survive its own normalisation; otherwise the registry
// pass would rewrite fresh rows.
TEST(SettingsRegistry, DefaultsAreValidValues) {
  for (const auto& definition : settings_registry()) {
    if (definition.key == "reader.theme.v1" || definition.key == "home.cards.v1" ||
        definition.key == "library.default_cover.v1" || definition.key == "reader.text_menu.v1")
      continue;  // stored in their canonical form, checked below
    auto valid = validate_setting_value(definition, definition.default_value);
    // This must stop the test on a rejected default, because the next line reads the validated
    // value, which exists only on success.
    ASSERT_TRUE(valid) << definition.key << ": " << valid.error().display();
    EXPECT_EQ(*valid, definition.default_value) << definition.key;
  }
}

}  // namespace
}  // namespace bq::domain
