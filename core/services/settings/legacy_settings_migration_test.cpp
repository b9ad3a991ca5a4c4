/*
 * Checks the conversion of legacy values and the rule that decides which keys may be filled. The
 * first test calls the home card conversion directly, without a database; the others run the whole
 * migration against the fixture's store and read the rows back with SQL or through the theme
 * loader. Row stamps matter throughout: 0 stands for a key not set on this device, and a larger
 * number protects it.
 */
#include "core/services/settings/legacy_settings_migration.h"

#include <gtest/gtest.h>

#include "core/domain/appearance_defaults.h"
#include "testing/settings/settings_test_support.h"

namespace bq::settings {
namespace {

using test_support::SettingsTest;

// The registry default, which the settings write then puts in canonical form.
constexpr const char* kDefaultCards =
    R"({"version":1,"kinds":["reading_goal","reading_streak","reading_volume","library_collection","reading_habit"]})";

// The same raw text under "android" and "android_v3" shows the difference between the two: volume
// and goal remain after the unknown and repeated names go, and only "android" gains the missing
// habit card. The goal stays second because it was already present. "ios17" shows that a source is
// matched by its prefix, and "web" that an unknown source gives the default.
TEST(LegacyHomeCards, EachSourceHasItsForm) {
  const struct {
    const char* source;
    const char* raw;
    const char* stored;
  } cases[] = {
      {"android", "reading_volume,reading_goal,not_a_card,reading_volume",
       R"({"kinds":["reading_volume","reading_goal","reading_habit"],"version":1})"},
      {"android_v3", "reading_volume,reading_goal,not_a_card,reading_volume",
       R"({"kinds":["reading_volume","reading_goal"],"version":1})"},
      // Pieces are not trimmed.
      {"android_v3", "reading_goal, reading_habit", R"({"kinds":["reading_goal"],"version":1})"},
      {"desktop", R"([{"kind":"reading_streak"},{"kind":"reading_goal","enabled":false}])",
       R"({"kinds":["reading_streak"],"version":1})"},
      {"desktop", R"({"kind":"reading_streak"})", kDefaultCards},
      {"ios", R"(["reading_volume"])",
       R"({"kinds":["reading_goal","reading_volume","reading_habit"],"version":1})"},
      {"ios17", R"({"version":2,"kinds":["reading_volume"]})",
       R"({"kinds":["reading_goal","reading_volume"],"version":1})"},
      {"ios", R"({"version":1,"kinds":["reading_volume"]})",
       R"({"kinds":["reading_volume"],"version":1})"},
      {"ios", R"({"version":2,"kinds":"reading_volume"})", kDefaultCards},
      {"ios", "not json", kDefaultCards},
      {"web", R"(["reading_volume"])", kDefaultCards},
      {"android", "", kDefaultCards},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(legacy_home_cards_value(c.source, c.raw), c.stored) << c.source << " " << c.raw;
  }
}

class LegacySettings : public SettingsTest {};

// Of the four candidates two are written: the launch setting has stamp 5 and is protected, and the
// theme mode is not among the migrated keys.
TEST_F(LegacySettings, FillsOnlyKeysNotSetOnThisDevice) {
  ASSERT_TRUE(
      db::upsert_setting_row(conn_, "reader.restore_on_launch", "1", 5));  // set by the user
  const std::vector<LegacySettingCandidate> candidates = {
      {"library.display_style", "desktop", std::string(" list ")},
      {"reader.restore_on_launch", "desktop", std::string("false")},
      {"home.cards.v1", "android", std::string("reading_streak")},
      {"app.theme_mode", "desktop", std::string("dark")},  // not migrated
  };
  auto migrated = migrate_legacy_settings(store(), candidates, 30);
  ASSERT_TRUE(migrated) << migrated.error().display();
  auto& [projection, batch] = *migrated;
  // The spaces around " list " are trimmed before the value is compared with the allowed styles.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'library.display_style'"), "list");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'reader.restore_on_launch'"), "1");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'home.cards.v1'"),
            R"({"kinds":["reading_goal","reading_streak","reading_habit"],"version":1})");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'app.theme_mode'"), "system");
  ASSERT_EQ(batch.settings.size(), 2u);
  // Home cards come first in the batch although the display style is written before them, so batch
  // order is not write order.
  EXPECT_EQ(batch.settings[0].key, "home.cards.v1");
  EXPECT_EQ(batch.settings[1].key, "library.display_style");
  EXPECT_EQ(projection.entries.size(), 111u);

  // A second call finds the keys set and writes nothing.
  auto again = migrate_legacy_settings(store(), candidates, 31);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->second.settings.empty());
  // The first call stamped its rows with 30, so the second skips them and the revision stays the
  // same.
  EXPECT_EQ(again->first.revision, projection.revision);
}

// The comparison is exact, so "Grid" is not recognised and the default "grid" is stored. The query
// joins value and stamp: "grid3" shows that the default was written at time 3 and did not merely
// remain.
TEST_F(LegacySettings, DisplayStyleInAnotherCaseIsTheDefault) {
  auto migrated = migrate_legacy_settings(
      store(), {{"library.display_style", "desktop", std::string("Grid")}}, 3);
  ASSERT_TRUE(migrated);
  EXPECT_EQ(text("SELECT value || updated_at FROM settings WHERE key = 'library.display_style'"),
            "grid3");
}

TEST_F(LegacySettings, LegacyThemeKeepsTheCurrentScriptAndColumnChoices) {
  auto current = domain::default_reader_theme_values();
  // Both choices are the opposite of those in the legacy text below, so the test can tell which
  // side won.
  current.allow_java_script = true;
  current.typography.double_column = false;
  ASSERT_TRUE(update_reader_theme_value(store(), current, 1));
  // Resetting the stamp makes the theme count as not set, so the migration may replace it, while
  // its stored choices can still be read.
  exec("UPDATE settings SET updated_at = 0 WHERE key = 'reader.theme.v1'");
  // Stamp 2 marks the page turn mode as set by the user, which lets it override the mode of the
  // migrated theme.
  ASSERT_TRUE(update_setting_value(store(), "reader.page_turn_mode", "curl", 2));

  auto migrated = migrate_legacy_settings(
      store(),
      {{"reader.theme.v1", "desktop",
        std::string(R"({"themeMode":"dark","allowJavaScript":false,"doubleColumn":true})")}},
      3);
  ASSERT_TRUE(migrated) << migrated.error().display();
  auto theme = load_reader_theme(store());
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->theme_mode, "dark");
  EXPECT_TRUE(theme->allow_java_script);
  EXPECT_FALSE(theme->typography.double_column);
  EXPECT_EQ(theme->page_turn_mode, "curl");
}

TEST_F(LegacySettings, NoCandidatesGivesTheProjectionAndAnEmptyBatch) {
  auto migrated = migrate_legacy_settings(store(), {}, 3);
  ASSERT_TRUE(migrated);
  EXPECT_TRUE(migrated->second.settings.empty());
  // With no candidates nothing is written, so the revision must equal that of a plain load.
  EXPECT_EQ(migrated->first.revision, load_settings_projection(store())->revision);
}

}  // namespace
}  // namespace bq::settings
