/*
 * Runs the settings service against a real SQLite schema and a secret store held in memory. Tests
 * write through the service or plant rows with SQL, then look at the tables and secret entries
 * behind it, so they pin what is stored as well as what is returned. Updates pass small literal
 * times such as 77 or 40, and updated_at then tells which call wrote a row. The fixtures derived
 * from SettingsTest only group tests by theme. The last fixture opens two connections on one file
 * and uses two threads to make a save wait for a lock.
 */
#include "core/services/settings/settings_service.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/db/schema.h"
#include "core/domain/appearance_defaults.h"
#include "core/utils/sha256.h"
#include "testing/settings/settings_test_support.h"

namespace bq::settings {
namespace {

using test_support::SettingsTest;

class SecretSettings : public SettingsTest {};

// The row still exists and takes the time 77, so the change can be dated although its value is
// empty. The spaces around the key are trimmed before it reaches the secret store.
TEST_F(SecretSettings, ApiKeyLivesInTheSecretStoreAndTheRowStaysEmpty) {
  auto updated = update_setting_value(store(), "llm.model.api_key", " sk-live-123 ", 77);
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'llm.model.api_key'"), "");
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'llm.model.api_key'"), 77);
  // Entries are found by the pair of service name and setting key.
  const auto entry = secrets_.entries().find(
      {std::string(kSettingsSecretService), std::string("llm.model.api_key")});
  ASSERT_NE(entry, secrets_.entries().end());
  EXPECT_EQ(entry->second, "sk-live-123");
  EXPECT_EQ(read_setting_value(store(), "llm.model.api_key"), "sk-live-123");
  // Searches the whole table, so a copy of the key left in another setting's row would be caught
  // too.
  EXPECT_EQ(integer("SELECT count(*) FROM settings WHERE value LIKE '%sk-live%'"), 0);
}

// The move happens inside a read, so it must keep the time 12; a new time would make the read look
// like a change of the setting.
TEST_F(SecretSettings, AKeyLeftInItsRowMovesToTheSecretStoreOnFirstRead) {
  exec("UPDATE settings SET value = 'old-key', updated_at = 12 WHERE key = 'tts.api_key'");
  EXPECT_EQ(read_setting_value(store(), "tts.api_key"), "old-key");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'tts.api_key'"), "");
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'tts.api_key'"), 12);
  EXPECT_EQ(secrets_.entries().at({std::string(kSettingsSecretService), "tts.api_key"}), "old-key");
  // By now the row is empty, so this value can only come from the secret store.
  EXPECT_EQ(read_setting_value(store(), "tts.api_key"), "old-key");
}

// The update has to fail rather than fall back to writing the key into its row. A time still at 0
// shows that the row was not touched at all.
TEST_F(SecretSettings, WithoutASecretServiceAWriteFailsAndStoresNothing) {
  secrets_.set_unavailable(true);
  auto updated = update_setting_value(store(), "tts.api_key", "sk-lost", 5);
  ASSERT_FALSE(updated);
  EXPECT_TRUE(secret_store::is_secret_service_unavailable(updated.error()));
  EXPECT_EQ(integer("SELECT count(*) FROM settings WHERE value LIKE '%sk-lost%'"), 0);
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'tts.api_key'"), 0);
  // Reads still work: the key reads as unset.
  EXPECT_EQ(read_setting_value(store(), "tts.api_key"), "");
  // The projection stops at the first key it cannot read, so its success shows that an unavailable
  // secret service does not turn the read of a secret into an error.
  auto projection = load_settings_projection(store());
  ASSERT_TRUE(projection) << projection.error().display();
}

// The blank text is trimmed to nothing, which removes the entry instead of storing an empty
// secret.
TEST_F(SecretSettings, ClearingAKeyRemovesItsEntry) {
  ASSERT_TRUE(update_setting_value(store(), "llm.fast.api_key", "k", 1));
  ASSERT_TRUE(update_setting_value(store(), "llm.fast.api_key", "  ", 2));
  EXPECT_TRUE(secrets_.entries().count({std::string(kSettingsSecretService), "llm.fast.api_key"}) ==
              0);
  EXPECT_EQ(read_setting_value(store(), "llm.fast.api_key"), "");
}

class SettingUpdates : public SettingsTest {};

TEST_F(SettingUpdates, SynchronisedKeyIsMarkedPendingWithAnIntent) {
  select_sync_provider();
  // Starts from a row that has failed three times, so that the check below can see the status, the
  // attempt count and the error being reset.
  exec(
      "INSERT INTO synced_settings (key, updated_at, sync_status, last_sync_error, "
      "sync_attempt_count) VALUES ('library.exclude_from_ai_profile', 1, 'failed', 'boom', 3)");
  auto changed = update_setting_value(store(), "library.exclude_from_ai_profile", "1", 40);
  ASSERT_TRUE(changed) << changed.error().display();
  ASSERT_EQ(changed->second.settings.size(), 1u);
  EXPECT_EQ(changed->second.settings[0].key, "library.exclude_from_ai_profile");
  EXPECT_EQ(text("SELECT sync_status || ',' || updated_at || ',' || sync_attempt_count || ',' || "
                 "ifnull(last_sync_error, 'null') FROM synced_settings WHERE key = "
                 "'library.exclude_from_ai_profile'"),
            "pending,40,0,null");
  // The intent carries the setting's key both as its entity and as its coalesce key.
  EXPECT_EQ(text("SELECT reason || ' ' || scopes_json || ' ' || entity_keys_json || ' ' || "
                 "coalesce_key FROM cloud_sync_intents WHERE status = 'pending'"),
            "local_mutation [\"account\"] [\"setting:library.exclude_from_ai_profile\"] "
            "setting:library.exclude_from_ai_profile");

  // The same value again: no notice, but the row is stamped and pending again.
  exec("UPDATE synced_settings SET sync_status = 'synced'");
  // "true" is stored as "1", the value already there, so the two stored forms compare equal.
  auto unchanged = update_setting_value(store(), "library.exclude_from_ai_profile", "true", 41);
  ASSERT_TRUE(unchanged) << unchanged.error().display();
  EXPECT_TRUE(unchanged->second.settings.empty());
  EXPECT_EQ(unchanged->first.updated_at, 41);
  EXPECT_EQ(text("SELECT sync_status FROM synced_settings WHERE key = "
                 "'library.exclude_from_ai_profile'"),
            "pending");
  // The second update raised no second intent: the pending one for the same setting still covers
  // it.
  EXPECT_EQ(integer("SELECT count(*) FROM cloud_sync_intents"), 1);
}

TEST_F(SettingUpdates, LocalKeyTouchesOnlyItsRow) {
  // With a provider selected, the missing intent below must come from the key being local and not
  // from the lack of a provider.
  select_sync_provider();
  auto changed = update_setting_value(store(), "app.theme_mode", "dark", 3);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(integer("SELECT count(*) FROM synced_settings WHERE key = 'app.theme_mode'"), 0);
  EXPECT_EQ(integer("SELECT count(*) FROM cloud_sync_intents"), 0);
  const std::vector<domain::CoreSettingDomain> domains = {domain::CoreSettingDomain::AppShell,
                                                          domain::CoreSettingDomain::Reader,
                                                          domain::CoreSettingDomain::Settings};
  // The vectors are compared in order, so a different order of the domains fails as well.
  EXPECT_EQ(changed->second.settings.at(0).domains, domains);
}

// The synced_settings row is made even without a provider; only the intent depends on one being
// selected.
TEST_F(SettingUpdates, WithoutAProviderNoIntentIsRecorded) {
  ASSERT_TRUE(update_setting_value(
      store(), "reading.goal.v1", R"({"daily_read_minutes":5,"yearly_finished_book_count":1})", 3));
  EXPECT_EQ(integer("SELECT count(*) FROM synced_settings WHERE key = 'reading.goal.v1'"), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM cloud_sync_intents"), 0);
}

TEST_F(SettingUpdates, HidingFinishedBooksAlsoChangesTheReadingHome) {
  // The value has to differ from the one the key starts with, since an unchanged value returns an
  // empty batch without the reading home flag.
  auto changed = update_setting_value(store(), "reader.hide_finished_books", "0", 3);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->second.reading_home_changed);
  const std::vector<domain::CoreSettingDomain> domains = {domain::CoreSettingDomain::ReadingHome,
                                                          domain::CoreSettingDomain::Reader,
                                                          domain::CoreSettingDomain::Settings};
  EXPECT_EQ(changed->second.settings.at(0).domains, domains);
}

TEST_F(SettingUpdates, AFailedWriteLeavesNothingBehind) {
  // The synchronisation bookkeeping fails after the row was written.
  exec(
      "CREATE TRIGGER refuse_pending BEFORE INSERT ON synced_settings BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  auto failed =
      update_setting_value(store(), "reader.highlight_palette.v1",
                           R"({"version":1,"items":[{"id":"a","name":"a","color":"#000000"},)"
                           R"({"id":"b","name":"b","color":"#000001"},)"
                           R"({"id":"c","name":"c","color":"#000002"},)"
                           R"({"id":"d","name":"d","color":"#000003"}]})",
                           9);
  ASSERT_FALSE(failed);
  // The time 0 instead of 9 shows that the row, already written when the trigger refused the
  // insert, was rolled back with it.
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'reader.highlight_palette.v1'"),
            0);
}

TEST_F(SettingUpdates, ReaderThemeIsStoredInItsCanonicalText) {
  auto theme = domain::default_reader_theme_values();
  theme.typography.justify = "on";
  theme.typography.line_spacing = 500;  // clamped to 200
  auto saved = update_reader_theme_value(store(), theme, 4);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->first.typography.line_spacing, 200);
  EXPECT_EQ(saved->second.settings.at(0).key, "reader.theme.v1");
  // Saving the returned theme must give the very same text. If clamping or serialising were not
  // stable, a save without a change would still raise a notice.
  auto again = update_reader_theme_value(store(), saved->first, 5);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->second.settings.empty());
  // Checks only that the refusal carries some message, not its wording.
  EXPECT_EQ(update_setting_value(store(), "reader.theme.v1", R"({"typography":"x"})", 6)
                .error()
                .display()
                .empty(),
            false);
}

// Both upper limits are inclusive, so 1440 and 10000 pass. The pair 1441 and 10001 breaks both
// ranges and must be reported as the daily one. A goal of -1 becomes a huge unsigned number and
// fails the same range check.
TEST_F(SettingUpdates, ReadingGoalRangesAreCheckedDailyFirst) {
  const struct {
    int64_t daily;
    int64_t yearly;
    const char* error;
  } cases[] = {
      {1440, 10000, nullptr},
      {1441, 10001, "daily reading goal must be between 0 and 1440 minutes"},
      {30, -1, "yearly finished-book goal must be between 0 and 10000"},
      {-1, 12, "daily reading goal must be between 0 and 1440 minutes"},
  };
  for (const auto& c : cases) {
    auto saved = update_reading_goal_settings_value(store(), c.daily, c.yearly, 8);
    if (c.error == nullptr) {
      ASSERT_TRUE(saved) << saved.error().display();
      // These numbers belong to the one case without an error; another accepted case would need
      // expected values of its own.
      EXPECT_EQ(saved->first.daily_read_minutes, 1440u);
      EXPECT_EQ(load_reading_goal_settings(store())->yearly_finished_book_count, 10000u);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().display(), c.error);
    }
  }
}

// The two refused updates fail in different places, "summary" at the check of the names and "not
// json" in the parser. Neither may disturb the override stored first, which is read back at the
// end.
TEST_F(SettingUpdates, FeatureOverridesNameOnlyKnownFeatures) {
  EXPECT_TRUE(update_setting_value(store(), "llm.feature_overrides.v1",
                                   R"({"reader_lookup":{"model":"m"}})", 2));
  EXPECT_EQ(update_setting_value(store(), "llm.feature_overrides.v1", R"({"summary":{}})", 3)
                .error()
                .display(),
            "invalid LLM feature override");
  EXPECT_FALSE(update_setting_value(store(), "llm.feature_overrides.v1", "not json", 3));
  auto override = take_llm_feature_override(store(), "reader_lookup");
  // There are two layers to test: the Result for a failed read, then the optional for a feature
  // without an override.
  ASSERT_TRUE(override && *override);
  EXPECT_EQ((*override)->model, "m");
}

// Going from images a and b to b alone drops a. The same step is made twice, first without a
// provider and then with one, so that only the provider explains the difference.
TEST_F(SettingUpdates, DroppedCoverImagesAreQueuedForRemoteRemoval) {
  const std::string a(64, 'a'), b(64, 'b');
  // Builds a custom cover value in which each image's cloud path ends in its digest; the expected
  // debt below hashes that same path.
  const auto cover = [](const std::vector<std::string>& digests) {
    std::string images;
    for (const auto& digest : digests) {
      if (!images.empty()) images += ",";
      images += R"({"sha256":")" + digest +
                R"(","size_bytes":10,"cloud_path":"Brindlequay/v3/objects/covers/)" + digest +
                R"("})";
    }
    return R"({"mode":"custom","images":[)" + images + "]}";
  };
  // Without a provider nothing is queued.
  ASSERT_TRUE(update_setting_value(store(), "library.default_cover.v1", cover({a, b}), 1));
  ASSERT_TRUE(update_setting_value(store(), "library.default_cover.v1", cover({b}), 2));
  EXPECT_EQ(integer("SELECT count(*) FROM cloud_sync_maintenance_debt"), 0);

  select_sync_provider();
  // Puts a back first, as the earlier step has already dropped it and there would be nothing left
  // to remove.
  ASSERT_TRUE(update_setting_value(store(), "library.default_cover.v1", cover({a, b}), 3));
  auto dropped = update_setting_value(store(), "library.default_cover.v1", cover({b}), 4);
  ASSERT_TRUE(dropped) << dropped.error().display();
  // The debt names the dropped image by the hash of its cloud path, counts one unit, and has as
  // its deadline the time 4 passed to the update.
  EXPECT_EQ(text("SELECT account_key || ' ' || debt_kind || ' ' || debt_units || ' ' || "
                 "deadline_at FROM cloud_sync_maintenance_debt"),
            "webdav:device-account deferred_content:" +
                sha256_hex("Brindlequay/v3/objects/covers/" + a) + " 1 4");
  EXPECT_EQ(text("SELECT json_extract(cursor_json, '$.blocked_reason') FROM "
                 "cloud_sync_maintenance_debt"),
            "content_reference_unfenced");
}

class SettingsProjectionTest : public SettingsTest {};

TEST_F(SettingsProjectionTest, ListsTheListedKeysInByteOrderUnderARevision) {
  auto first = load_settings_projection(store());
  ASSERT_TRUE(first) << first.error().display();
  // The number of listed keys in the registry; listing or unlisting a key means changing it here.
  ASSERT_EQ(first->entries.size(), 111u);
  for (size_t i = 1; i < first->entries.size(); ++i) {
    // Strictly less, so a key listed twice fails as well as one out of order.
    EXPECT_LT(first->entries[i - 1].key, first->entries[i].key);
  }
  // Seven characters for "sha256:" and 64 hex digits.
  EXPECT_EQ(first->revision.size(), 7u + 64u);
  EXPECT_TRUE(first->revision.starts_with("sha256:"));
  EXPECT_EQ(load_settings_projection(store())->revision, first->revision);

  // The row of this key stays empty, yet the revision must change, because it is hashed over the
  // values as read and not over the rows.
  ASSERT_TRUE(update_setting_value(store(), "llm.model.api_key", "sk-9", 1));
  auto second = load_settings_projection(store());
  ASSERT_TRUE(second);
  EXPECT_NE(second->revision, first->revision);
  bool found = false;
  for (const auto& entry : second->entries) {
    // found also stays false when the key is missing from the list, so the last check covers both
    // its presence and its value.
    if (entry.key == "llm.model.api_key") found = entry.value == "sk-9";
  }
  EXPECT_TRUE(found);
}

class ModelSettings : public SettingsTest {};

// The flag itself is not set here, so a true result can only come from the protocol.
TEST_F(ModelSettings, ProtocolDecidesTheAnthropicFlag) {
  ASSERT_TRUE(update_setting_value(store(), "llm.model.protocol", "anthropic", 1));
  auto [model, answer] = *read_llm_settings(store());
  EXPECT_EQ(model.protocol, domain::LlmProtocol::kAnthropic);
  EXPECT_TRUE(model.anthropic_compatible);
  EXPECT_EQ(model.provider_mode, domain::LlmProviderMode::Custom);
  EXPECT_EQ(answer, domain::LlmConfig{});

  // Written straight to the row, past the checks of update_setting_value. With a capital A the
  // text is not recognised, so the protocol is empty and the stored flag, still off, decides.
  ASSERT_TRUE(db::upsert_setting_row(conn_, "llm.model.protocol", "Anthropic", 2));
  auto [unset, unused] = *read_llm_settings(store());
  EXPECT_FALSE(unset.protocol);
  EXPECT_FALSE(unset.anthropic_compatible);
}

// Each old row has a time of its own, 10 to 13, so the test can tell which time a moved setting
// takes over.
TEST_F(ModelSettings, OldTiersMoveToTheModelConfigurationOnce) {
  const struct {
    const char* key;
    const char* value;
    int64_t updated_at;
  } rows[] = {
      {"llm.professional.base_url", "https://pro", 10},
      {"llm.professional.model", "pro-model", 11},
      {"llm.professional.anthropic_compatible", "1", 12},
  };
  for (const auto& row : rows)
    ASSERT_TRUE(db::upsert_setting_row(conn_, row.key, row.value, row.updated_at));
  // The old tier's API key goes in through the secret store, so the move has to carry over a
  // secret as well as plain rows.
  ASSERT_TRUE(store_secret_setting_value(store(), "llm.professional.api_key", "pro-key", 13));

  auto [model, answer] = *read_llm_settings(store());
  EXPECT_EQ(model.base_url, "https://pro");
  EXPECT_EQ(model.api_key, "pro-key");
  EXPECT_EQ(model.model, "pro-model");
  EXPECT_TRUE(model.anthropic_compatible);
  // The move also fills the override of "ask_book_answer", which is where the answer configuration
  // comes from.
  EXPECT_EQ(answer.base_url, "https://pro");
  EXPECT_TRUE(answer.anthropic_compatible);
  // A moved field keeps the time of its source row, here 10. The overrides are built from the tier
  // as a whole and carry 13, the newest of its times.
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'llm.model.base_url'"), 10);
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'llm.feature_overrides.v1'"), 13);
  // The row is empty although two overrides are read back below, so its text alone must not be
  // taken to mean that there are none.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'llm.feature_overrides.v1'"), "");
  auto overrides = read_llm_feature_overrides(store());
  ASSERT_TRUE(overrides);
  EXPECT_EQ(overrides->size(), 2u);
  EXPECT_TRUE(overrides->count("user_profile"));
  // The old rows stay.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'llm.professional.model'"), "pro-model");

  // Once marked, a later change of the old tier is not copied again.
  ASSERT_TRUE(db::upsert_setting_row(conn_, "llm.professional.model", "other", 20));
  EXPECT_EQ(read_setting_value(store(), "llm.model.model"), "pro-model");
}

// A read or a write of a row of the model configuration moves the old
// tiers first (marking it done); the old tiers' own rows and other keys
// leave them as they are.
TEST_F(ModelSettings, TheRowsOfTheModelConfigurationMoveTheOldTiersFirst) {
  const struct {
    const char* key;
    const char* written;  // null: only read
    bool moves;
  } cases[] = {
      {"llm.provider", nullptr, true},
      {"llm.model.base_url", nullptr, true},
      {"llm.model.api_key", nullptr, true},
      {"llm.model.protocol", nullptr, true},
      {"llm.feature_overrides.v1", nullptr, true},
      {"llm.model.model", "mine", true},
      {"llm.fast.model", nullptr, false},
      {"llm.professional.base_url", "https://other", false},
      {"tts.voice", nullptr, false},
      {"ai.max_request_concurrency", "2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Clears the mark left by the case before; with it in place the old tier would not be moved
    // again.
    exec("DELETE FROM settings");
    ASSERT_TRUE(db::upsert_setting_row(conn_, "llm.professional.base_url", "https://pro", 4));
    if (c.written) {
      ASSERT_TRUE(update_setting_value(store(), c.key, c.written, 30));
    } else {
      ASSERT_TRUE(read_setting(store(), c.key));
    }
    EXPECT_EQ(integer("SELECT count(*) FROM settings WHERE key = 'llm.feature_overrides.v1'"),
              c.moves ? 1 : 0);
    EXPECT_EQ(integer("SELECT count(*) FROM settings WHERE key = 'llm.model.base_url' AND "
                      "value = 'https://pro'"),
              c.moves ? 1 : 0);
  }
}

// A value already set in the model configuration comes first, then the fast tier, then the
// professional one. Times do not matter: the fast base URL with time 3 wins over the professional
// one with time 4.
TEST_F(ModelSettings, FastTierWinsWhereItHasAValue) {
  ASSERT_TRUE(db::upsert_setting_row(conn_, "llm.fast.base_url", "https://fast", 3));
  ASSERT_TRUE(db::upsert_setting_row(conn_, "llm.professional.base_url", "https://pro", 4));
  ASSERT_TRUE(db::upsert_setting_row(conn_, "llm.professional.model", "pro-model", 4));
  ASSERT_TRUE(db::upsert_setting_row(conn_, "llm.model.model", "mine", 9));
  auto [model, answer] = *read_llm_settings(store());
  EXPECT_EQ(model.base_url, "https://fast");
  EXPECT_EQ(model.model, "mine");  // set by the user: kept
}

TEST_F(ModelSettings, NoTiersStillMarksTheMigration) {
  EXPECT_EQ(read_setting_value(store(), "llm.provider"), "");
  // Nothing was moved, but the row still gets the time 1, which sets it apart from a setting at
  // its initial time of 0.
  EXPECT_EQ(integer("SELECT updated_at FROM settings WHERE key = 'llm.feature_overrides.v1'"), 1);
  EXPECT_EQ(read_llm_feature_overrides(store())->size(), 0u);
  // Value and time joined into one text: the flag is "0" and its time 0, so the move left this row
  // alone.
  EXPECT_EQ(text("SELECT value || updated_at FROM settings WHERE key = "
                 "'llm.model.anthropic_compatible'"),
            "00");
}

// Saving while another connection (an import, a sync run) holds the write
// lock of a library on disk: the save waits for it instead of failing.
class SettingsBesideAWriter : public ::testing::Test {
 protected:
  // The process id and the test name keep parallel runs out of each other's library. Removing the
  // directory first clears what an interrupted run with the same name may have left.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("bq-settings-writer-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    main_ = open();
    // An immediate transaction asks for the write lock when it begins, where SQLite can call the
    // busy handler. A deferred one that has already read may be refused at its first write without
    // any waiting.
    main_.set_default_transaction_kind(db::TransactionKind::kImmediate);
    ASSERT_TRUE(db::initialize_library_schema(main_));
    writer_ = open();
  }
  // The connections are members and close only after this; POSIX lets their open files be removed
  // before that.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Uses EXPECT because ASSERT returns without a value and so does not compile in a function that
  // returns one. In WAL mode readers go on beside a writer, but there is still only one writer at
  // a time.
  db::Connection open() {
    auto conn = db::Connection::open(dir_ / "library.db");
    EXPECT_TRUE(conn) << conn.error().display();
    EXPECT_TRUE(db::set_wal_journal_mode(*conn));
    return std::move(*conn);
  }

  std::filesystem::path dir_;
  db::Connection main_;
  db::Connection writer_;
  bq::testing::MemorySecretStore secrets_;
};

// The busy handler of the saving connection while another connection holds
// the write lock: it says that the save waits, then waits as the busy
// timeout does (up to about 5 s).
int note_waiting(void* waiting, int tries) {
  // Runs on the saving thread while the committing thread polls the flag, hence the atomic.
  static_cast<std::atomic<bool>*>(waiting)->store(true);
  // Returning 0 makes SQLite give up with SQLITE_BUSY, and another value makes it try again. With
  // 1 ms for each try, 5000 tries come to about 5 s.
  if (tries >= 5000) return 0;
  sqlite3_sleep(1);
  return 1;
}

// The other connection commits once the save is waiting for its lock, so
// that the save meets the lock however slowly a loaded machine starts it.
TEST_F(SettingsBesideAWriter, EverySettingSavedWhileAnotherConnectionWritesIsStored) {
  // The first model setting of a library also moves the old model tiers,
  // which reads before it writes.
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"llm.model.base_url", "http://127.0.0.1:9/v1"},
      {"llm.model.api_key", "sk-local"},
      {"llm.model.model", "tiny"},
      {"tts.base_url", "http://127.0.0.1:9/tts"},
      {"ai.enabled", "1"},
  };
  const SettingsStore store{main_, secrets_};
  std::atomic<bool> waiting{false};
  // A connection has a single busy handler, so this one replaces a busy timeout set earlier.
  ASSERT_EQ(sqlite3_busy_handler(main_.raw(), note_waiting, &waiting), SQLITE_OK);
  for (const auto& c : cases) {
    // Takes the write lock before the save starts, so the save is sure to find it held.
    ASSERT_TRUE(writer_.exec("BEGIN IMMEDIATE"));
    // Makes a real change to a key that no case saves, so the commit moves the database on without
    // touching the value under test.
    ASSERT_TRUE(
        writer_.exec("UPDATE settings SET updated_at = updated_at + 1 WHERE key = "
                     "'app.theme_mode'"));
    // Must be reset before the thread starts. A true left over from the case before would let the
    // commit go at once, and the save might never meet the lock.
    waiting = false;
    std::thread commit([this, &waiting] {
      // A save that never waits (it failed at once) is let go after 10 s.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!waiting && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Releases the lock the save is waiting for. Until the join, writer_ is used only by this
      // thread and main_ only by the other.
      EXPECT_TRUE(writer_.exec("COMMIT"));
    });
    auto updated = update_setting_value(store, c.key, c.value, 50);
    // Joins before the ASSERT below, which may leave the test: destroying a thread that is still
    // joinable ends the whole program.
    commit.join();
    // Without this check a save that never met the lock would pass and prove nothing about
    // waiting.
    EXPECT_TRUE(waiting) << c.key << ": the save did not meet the other connection's lock";
    ASSERT_TRUE(updated) << c.key << ": " << updated.error().display();
    EXPECT_EQ(read_setting_value(store, c.key), c.value) << c.key;
  }
  // A transaction left open by one of the saves would keep its lock and block later writers.
  EXPECT_FALSE(main_.in_transaction());
}

}  // namespace
}  // namespace bq::settings
