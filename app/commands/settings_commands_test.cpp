/*
 * Calls the settings commands by name with JSON arguments and checks the reply, the error text or
 * code, and the change notices. Taking the notices also empties the list, so a test takes them
 * once to discard earlier ones and again to see what its own call announced. The secret store is
 * replaced by one in memory, whose entries can be counted and which can be made unavailable. Some
 * tests also go to the database directly, to prepare rows or to prove that a value is not there.
 */
#include "app/commands/settings_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "testing/secrets/memory_secret_store.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

class SettingsCommands : public app::testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    secrets_ = std::make_shared<bq::testing::MemorySecretStore>();
    // The state has to exist before its secret store can be replaced. `secrets_` keeps the
    // concrete type, which gives the tests entries() and set_unavailable().
    state_->secrets = secrets_;
  }
  // The book theme commands refuse a book they cannot find, so a test needs this row before it
  // calls them.
  void add_book(const char* uuid) {
    exec(std::string("INSERT INTO books(uuid, title, path, size, added_at, updated_at) VALUES('") +
         uuid + "', 'Book', 'books/x.epub', 0, 1, 1)");
  }
  std::shared_ptr<bq::testing::MemorySecretStore> secrets_;
};

TEST_F(SettingsCommands, GetSettingRepliesTheValueAsAString) {
  EXPECT_EQ(ok("get_setting", {{"key", "app.theme_mode"}}), "system");
  EXPECT_EQ(error("get_setting", {{"key", "app.nope"}}), "unknown setting key: app.nope");
  EXPECT_EQ(error_code(call("get_setting", {{"key", "app.nope"}})), "unknown_setting_key");
  EXPECT_NE(error("get_setting", json::object()).find("invalid args `key`"), std::string::npos);
}

TEST_F(SettingsCommands, UpdateSettingAnnouncesOnlyAChange) {
  take_change_notices();
  EXPECT_EQ(ok("update_setting", {{"key", "app.theme_mode"}, {"value", "dark"}}), nullptr);
  auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["settings"][0]["key"], "app.theme_mode");

  // The value is trimmed before it is compared: " dark " equals the stored "dark", so the call
  // succeeds without a notice.
  EXPECT_EQ(ok("update_setting", {{"key", "app.theme_mode"}, {"value", " dark "}}), nullptr);
  EXPECT_TRUE(take_change_notices().empty());

  EXPECT_EQ(error("update_setting", {{"key", "cloud.sync.enabled"}, {"value", "1"}}),
            "setting is not writable: cloud.sync.enabled");
  EXPECT_EQ(error_code(call("update_setting", {{"key", "cloud.sync.enabled"}, {"value", "1"}})),
            "setting_not_writable");
  // Spaces are forgiven but letter case is not.
  EXPECT_EQ(error("update_setting", {{"key", "app.theme_mode"}, {"value", "Dark"}}),
            "invalid enum setting value for app.theme_mode");
  // None of the three refused updates above may leave a notice behind.
  EXPECT_TRUE(take_change_notices().empty());
}

TEST_F(SettingsCommands, ApiKeyGoesToTheSecretStoreAndReadsBack) {
  EXPECT_EQ(ok("update_setting", {{"key", "llm.model.api_key"}, {"value", "sk-abc"}}), nullptr);
  EXPECT_EQ(ok("get_setting", {{"key", "llm.model.api_key"}}), "sk-abc");
  // The search covers the values of the whole table, so the key must not turn up under any setting
  // name.
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE value LIKE '%sk-abc%'"), 0);
  EXPECT_EQ(secrets_->entries().size(), 1u);

  // With the store out of reach the update has to fail; the count below shows that the new key was
  // not put into the table instead.
  secrets_->set_unavailable(true);
  EXPECT_NE(error("update_setting", {{"key", "llm.model.api_key"}, {"value", "sk-new"}})
                .find("no desktop secret service is reachable"),
            std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE value LIKE '%sk-new%'"), 0);
}

// The front end shows a plain sentence for a failure: the command's error,
// with its causes, goes to the log, and the value being saved does not.
TEST_F(SettingsCommands, AFailedCommandLeavesItsErrorInTheLog) {
  secrets_->set_unavailable(true);
  ::testing::internal::CaptureStderr();
  // The error text of the reply is used again below, so the log line must carry the same wording
  // after the command name and the code.
  const std::string reply =
      error("update_setting", {{"key", "tts.api_key"}, {"value", "sk-not-logged"}});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("command update_setting failed (secret_service_unavailable): " + reply),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("sk-not-logged"), std::string::npos) << log;
}

TEST_F(SettingsCommands, ProjectionAndLegacyMigration) {
  const json first = ok("get_settings_projection");
  // The projection lists a fixed set of settings, so adding or removing one there changes this
  // number.
  EXPECT_EQ(first["entries"].size(), 111u);
  // The revision depends on the content: reading twice with no change between must give the same
  // one.
  EXPECT_EQ(ok("get_settings_projection")["revision"], first["revision"]);

  take_change_notices();
  // With no candidates the reply is the full, unchanged projection, and nothing is announced.
  EXPECT_EQ(ok("migrate_legacy_settings_and_projection", {{"candidates", json::array()}}), first);
  EXPECT_TRUE(take_change_notices().empty());

  // The second candidate has no `raw_value` and is still accepted. The migration as a whole gives
  // a single notice.
  const json migrated =
      ok("migrate_legacy_settings_and_projection",
         {{"candidates",
           {{{"key", "library.display_style"}, {"source", "desktop"}, {"raw_value", "list"}},
            {{"key", "reader.restore_on_launch"}, {"source", "desktop"}}}}});
  EXPECT_NE(migrated["revision"], first["revision"]);
  EXPECT_EQ(take_change_notices().size(), 1u);
  // This candidate lacks `source` as well as `raw_value`. The latter may be left out, as above, so
  // it is the missing source that refuses the argument.
  EXPECT_NE(error("migrate_legacy_settings_and_projection",
                  {{"candidates", {{{"key", "library.display_style"}}}}})
                .find("invalid args `candidates`"),
            std::string::npos);
}

TEST_F(SettingsCommands, ReaderThemeTravelsAsTextInAString) {
  const json theme = json::parse(ok("get_reader_theme").get<std::string>());
  EXPECT_EQ(theme["schemaVersion"], 11);

  json changed = theme;
  // A boolean is accepted for `justify` and is saved as the text "on".
  changed["typography"]["justify"] = true;
  const json saved =
      json::parse(ok("update_reader_theme", {{"json", changed.dump()}}).get<std::string>());
  EXPECT_EQ(saved["typography"]["justify"], "on");
  EXPECT_EQ(take_change_notices().size(), 1u);

  // An unknown text is not refused but replaced: "ON" differs from "on" in case and becomes
  // "original". Text that is not JSON, further down, is an error.
  changed["typography"]["justify"] = "ON";
  EXPECT_EQ(json::parse(ok("update_reader_theme", {{"json", changed.dump()}})
                            .get<std::string>())["typography"]["justify"],
            "original");
  EXPECT_EQ(error("update_reader_theme", {{"json", "{"}}), "invalid reader theme JSON");
}

TEST_F(SettingsCommands, BookThemeCommandsReplyTheView) {
  add_book("b1");
  const json view =
      json::parse(ok("get_book_reader_theme", {{"bookUuid", "b1"}}).get<std::string>());
  // A book without a saved theme follows the global one and has no update time.
  EXPECT_EQ(view["followsGlobal"], true);
  EXPECT_EQ(view["updatedAt"], nullptr);
  EXPECT_EQ(view["activeTheme"], view["globalTheme"]);

  take_change_notices();
  const json set =
      json::parse(ok("set_book_reader_theme_override",
                     {{"bookUuid", "b1"}, {"entryId", "theme_mode"}, {"valueJson", "\"dark\""}})
                      .get<std::string>());
  // Saving an override also stops the book from following the global theme.
  EXPECT_EQ(set["followsGlobal"], false);
  EXPECT_EQ(set["activeTheme"]["themeMode"], "dark");
  auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["reader_theme_book_uuids"], json::array({"b1"}));

  const json follows = json::parse(
      ok("set_book_reader_theme_follows_global", {{"bookUuid", "b1"}, {"followsGlobal", true}})
          .get<std::string>());
  // Following again brings back the global mode "system", yet the override stays listed and so is
  // kept for later.
  EXPECT_EQ(follows["activeTheme"]["themeMode"], "system");
  EXPECT_EQ(follows["overrideEntryIds"], json::array({"theme_mode"}));

  ok("reset_book_reader_theme", {{"bookUuid", "b1"}});
  // The two notices belong to the follows call and to the first reset, as none were taken in
  // between.
  EXPECT_EQ(take_change_notices().size(), 2u);
  // Nothing is left to delete, so the second reset succeeds silently.
  ok("reset_book_reader_theme", {{"bookUuid", "b1"}});
  EXPECT_TRUE(take_change_notices().empty());
  // The message repeats the uuid as sent, so one space of its own and the three blanks make four.
  EXPECT_EQ(error("get_book_reader_theme", {{"bookUuid", "   "}}), "book not found:    ");
}

TEST_F(SettingsCommands, ReadingGoalCommands) {
  // Nothing has been saved yet, so these are the defaults.
  EXPECT_EQ(ok("get_reading_goal_settings"),
            json({{"daily_read_minutes", 30}, {"yearly_finished_book_count", 12}}));
  // 1440 minutes are a full day (24 * 60), and 10000 is the highest yearly goal allowed.
  const json goal = {{"daily_read_minutes", 1440}, {"yearly_finished_book_count", 10000}};
  take_change_notices();
  EXPECT_EQ(ok("update_reading_goal_settings", {{"settings", goal}}), goal);
  EXPECT_EQ(take_change_notices().size(), 1u);
  EXPECT_EQ(ok("update_reading_goal_settings", {{"settings", goal}}), goal);
  EXPECT_TRUE(take_change_notices().empty());
  // -1 is a valid integer, so it passes the argument reader and is stopped by the range check. The
  // missing member below fails earlier, in the reader, with a different message.
  EXPECT_EQ(error("update_reading_goal_settings",
                  {{"settings", {{"daily_read_minutes", 10}, {"yearly_finished_book_count", -1}}}}),
            "yearly finished-book goal must be between 0 and 10000");
  EXPECT_NE(error("update_reading_goal_settings", {{"settings", {{"daily_read_minutes", 10}}}})
                .find("invalid args `settings`"),
            std::string::npos);
}

TEST_F(SettingsCommands, ReadingPromptsReplyTheirListingAsAString) {
  const json listing =
      json::parse(ok("reading_prompts", {{"commandJson", R"({"action":"get"})"}, {"locale", "en"}})
                      .get<std::string>());
  EXPECT_EQ(listing["items"][0]["name"], "Humanities close reading");
  // "get" runs through the same path as the changing actions, so it has to be shown that it
  // announces nothing.
  EXPECT_TRUE(take_change_notices().empty());
  // An outdated revision refuses the removal, which protects changes made since the caller last
  // loaded the list. The call also shows that `locale` may be left out.
  EXPECT_EQ(error("reading_prompts",
                  {{"commandJson", R"({"action":"remove","revision":"x","id":"humanities"})"}}),
            "reading prompts changed; reload before saving");
}

TEST_F(SettingsCommands, CloudProviderPresetIsReadFromItsRow) {
  EXPECT_EQ(ok("get_cloud_sync_provider_preset"), nullptr);
  // An UPDATE alters existing rows only, so the row is there from the start and its first value
  // counts as no preset. Spaces around a stored name are ignored.
  exec("UPDATE settings SET value = ' webdav ' WHERE key = 'cloud.sync.provider_preset'");
  EXPECT_EQ(ok("get_cloud_sync_provider_preset"), "webdav");
  exec("UPDATE settings SET value = 'dropbox' WHERE key = 'cloud.sync.provider_preset'");
  EXPECT_EQ(error("get_cloud_sync_provider_preset"), "invalid cloud sync provider preset");
}

}  // namespace
}  // namespace bq::app::commands
