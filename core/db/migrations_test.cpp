/*
 * Runs the settings steps and the keyed data migrations against an in-memory SQLite database and
 * compares the resulting rows as text. One fixture starts empty, so its tests build old tables by
 * hand. The other builds the current schema, clears the migration records and seeds the data of an
 * older release, so that a later run finds work to do. Seeding has to come before the run, because
 * a recorded migration is skipped from then on. Several tests run the same step twice to show that
 * a second start changes nothing or picks up after a failure.
 */
#include "core/db/migrations.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db/schema.h"
#include "core/domain/settings_registry.h"

namespace bq::db {
namespace {

// GoogleTest constructs a new fixture object for each test, so each one has its own empty database
// and no rows carry over between tests. The helpers all work on `conn_`.
class MigrationsTest : public ::testing::Test {
 protected:
  void SetUp() override { conn_ = std::move(Connection::open_in_memory().value()); }

  // Returns void because `ASSERT_TRUE` needs that. A failing statement ends only this helper: the
  // test is marked as failed, but its body goes on with the next line.
  void exec(const std::string& sql) {
    auto status = conn_.exec(sql);
    ASSERT_TRUE(status) << sql << ": " << status.error().display();
  }

  // Every row of a query as text, for before/after comparisons.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = conn_.prepare(sql).value();
    while (stmt.step().value()) {
      std::string row;
      for (int i = 0; i < stmt.column_count(); ++i) {
        // The separator goes before each column but the first, so a single-column row comes out
        // bare and can be compared with a plain "42", while three columns read like "b1|60|NULL".
        if (i) row += "|";
        switch (stmt.column_type(i)) {
          case ColumnType::kNull:
            row += "NULL";
            break;
          case ColumnType::kInteger:
            row += std::to_string(stmt.integer(i).value());
            break;
          case ColumnType::kReal:
            // fmt prints the shortest text that reads back as the same double, so 0.9 becomes
            // "0.9"; `std::to_string` would give "0.900000" and break the expected rows.
            row += fmt::format("{}", stmt.real(i).value());
            break;
          // Text and blob columns both end up here, with "?" where no text is available.
          default:
            row += stmt.text(i).value_or("?");
        }
      }
      out.push_back(row);
    }
    return out;
  }

  std::string one(const std::string& sql) {
    auto all = rows(sql);
    return all.empty() ? "<none>" : all.front();
  }

  // Joins value and time so that one comparison covers both, as in "dark@5". The key is pasted
  // into the SQL unescaped, so it must not contain a single quote.
  std::string setting(const std::string& key) {
    return one("SELECT value || '@' || updated_at FROM settings WHERE key = '" + key + "'");
  }

  // The registry step has to come last: it inserts defaults for missing keys, and a key that
  // already has a row is not derived from its retired one. Run first, it would leave
  // `app.open_on_launch` at its default and `app.start_from_library` would have no effect.
  Status run_settings_steps(bool had_settings_table) {
    BQ_CHECK(migrate_legacy_settings(conn_, had_settings_table));
    BQ_CHECK(fold_legacy_reader_theme_settings(conn_));
    return apply_settings_registry(conn_);
  }

  Connection conn_;
};

// The settings table of an older release with retired keys in it.
TEST_F(MigrationsTest, RetiredSettingsAreFoldedOnce) {
  exec(
      "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT "
      "NULL DEFAULT 0)");
  // The stored theme says nothing about scripts or columns, so both reader folds have a gap to
  // fill. ' TRUE ', ' dark ', 'neon' and the three-item palette give the parsing and normalising
  // something to correct.
  exec(R"(INSERT INTO settings (key, value, updated_at) VALUES
      ('app.start_from_library', '1', 3),
      ('cloud.local_books.ask_on_import', ' TRUE ', 7),
      ('app.disable_page_serif', '0', 9),
      ('reader.allow_javascript', 'true', 11),
      ('reader.disable_double_column', '1', 12),
      ('reader.theme.v1', '{"themeMode":"dark"}', 42),
      ('app.theme_mode', ' dark ', 5),
      ('app.color_tone', 'neon', 6),
      ('reader.highlight_palette.v1', '{"version":1,"items":[{"id":"yellow","name":"yellow","color":"#F6D768"},{"id":"green","name":"green","color":"#77C98F"},{"id":"pink","name":"pink","color":"#ED8FB4"}]}', 8))");
  ASSERT_TRUE(run_settings_steps(true));

  // This derived row gets time 0, not the 3 of its source, whereas the rows derived on the next
  // lines take over their source's time.
  EXPECT_EQ(setting("app.open_on_launch"), "library@0");
  // ' TRUE ' counts as set although it is padded and in upper case.
  EXPECT_EQ(setting("cloud.local_books.import_sync_mode"), "ask@7");
  // One retired key feeds two new ones: serif was not disabled ('0'), so both the title and the
  // book content font become the serif one, each with time 9.
  EXPECT_EQ(setting("app.title_font"), "source_han_serif@9");
  EXPECT_EQ(setting("app.book_content_font"), "source_han_serif@9");
  EXPECT_EQ(setting("app.start_from_library"), "1@3");  // retired rows stay
  // Unlike `app.start_from_library`, the two reader keys are deleted once their values are in the
  // theme.
  EXPECT_EQ(setting("reader.allow_javascript"), "<none>");
  EXPECT_EQ(setting("reader.disable_double_column"), "<none>");

  // The folds keep the theme's own time; its members survive.
  EXPECT_EQ(one("SELECT updated_at FROM settings WHERE key = 'reader.theme.v1'"), "42");
  auto theme =
      nlohmann::json::parse(one("SELECT value FROM settings WHERE key = 'reader.theme.v1'"));
  EXPECT_EQ(theme["schemaVersion"], 11);
  EXPECT_EQ(theme["themeMode"], "dark");
  EXPECT_EQ(theme["allowJavaScript"], true);
  // The flag is inverted on its way into the theme: `reader.disable_double_column` of '1' becomes
  // `doubleColumn` false.
  EXPECT_EQ(theme["typography"]["doubleColumn"], false);

  // Normalised values keep their updated_at; invalid ones take the default.
  EXPECT_EQ(setting("app.theme_mode"), "dark@5");
  EXPECT_EQ(setting("app.color_tone"), "default@6");
  // The stored palette has yellow, green and pink but no blue. Only the tail of the row is
  // searched for: blue must have been added as the last item, and the time must still be 8.
  EXPECT_NE(setting("reader.highlight_palette.v1")
                .find(R"({"id":"blue","name":"blue","color":"#82B1FF"}]}@8)"),
            std::string::npos);
  for (const auto& definition : domain::settings_registry())
    EXPECT_NE(setting(std::string(definition.key)), "<none>") << definition.key;

  // A second start changes nothing.
  const auto before = rows("SELECT key, value, updated_at FROM settings ORDER BY key");
  // The retired rows that stay are read again here. They must not touch the keys derived from
  // them, which have rows of their own by now.
  ASSERT_TRUE(run_settings_steps(true));
  EXPECT_EQ(rows("SELECT key, value, updated_at FROM settings ORDER BY key"), before);
}

TEST_F(MigrationsTest, FoldsRespectWhatTheThemeAlreadySays) {
  exec(
      "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT "
      "NULL DEFAULT 0)");
  // Here the newer place already holds an answer: a launch choice next to the retired one, and a
  // theme that allows scripts next to a legacy '0'. Only the column setting is absent from the
  // theme.
  exec(R"(INSERT INTO settings (key, value, updated_at) VALUES
      ('app.open_on_launch', 'cover_flow', 4),
      ('app.start_from_library', '1', 3),
      ('reader.allow_javascript', '0', 1),
      ('reader.disable_double_column', ' 1', 1),
      ('reader.theme.v1', '{"allowJavaScript":true}', 0))");
  ASSERT_TRUE(run_settings_steps(true));
  // The existing choice wins with its own time; derived from the retired key it would read
  // "library@0".
  EXPECT_EQ(setting("app.open_on_launch"), "cover_flow@4");
  auto theme =
      nlohmann::json::parse(one("SELECT value FROM settings WHERE key = 'reader.theme.v1'"));
  // The theme's own true beats the legacy '0'.
  EXPECT_EQ(theme["allowJavaScript"], true);
  // This flag is compared without trimming, unlike `cloud.local_books.ask_on_import`. Had ' 1'
  // counted as set, the result would be false, as in the test above.
  EXPECT_EQ(theme["typography"]["doubleColumn"], true);  // " 1" is not a set flag

  // No theme row at all, and a theme that is not JSON, fold without failing.
  exec("DELETE FROM settings WHERE key = 'reader.theme.v1'");
  exec("INSERT INTO settings (key, value) VALUES ('reader.allow_javascript', 'true')");
  // The fold is called alone because the registry step would first need to be kept from creating a
  // theme row; here the fold itself has to create it.
  ASSERT_TRUE(fold_legacy_reader_theme_settings(conn_));
  // `json_extract` returns JSON true as the integer 1, and the newly created theme row has time 0,
  // hence "1@0".
  EXPECT_EQ(one("SELECT json_extract(value, '$.allowJavaScript') || '@' || updated_at FROM "
                "settings WHERE key = "
                "'reader.theme.v1'"),
            "1@0");
  exec("UPDATE settings SET value = '[[[' WHERE key = 'reader.theme.v1'");
  ASSERT_TRUE(fold_legacy_reader_theme_settings(conn_));
}

TEST_F(MigrationsTest, NewDatabaseGetsRegistryDefaults) {
  ASSERT_TRUE(initialize_library_schema(conn_));
  // On a new database each registry key gets a row, so adding or removing a key changes this
  // number and the test has to follow.
  EXPECT_EQ(one("SELECT COUNT(*) FROM settings"), "113");
  EXPECT_EQ(one("SELECT COUNT(*) FROM settings WHERE updated_at != 0"), "0");
  EXPECT_EQ(setting("app.open_on_launch"), "reading@0");
  // Stored defaults are in canonical form, not the registry's literal text.
  EXPECT_EQ(
      setting("home.cards.v1"),
      R"({"kinds":["reading_goal","reading_streak","reading_volume","library_collection","reading_habit"],"version":1}@0)");
  EXPECT_EQ(one("SELECT json_extract(value, '$.typography.columnGap') FROM settings WHERE key = "
                "'reader.theme.v1'"),
            "88");
  // Building the schema also runs the data migrations, and all eight are recorded even though a
  // new database holds nothing to convert.
  EXPECT_EQ(one("SELECT COUNT(*) FROM brindlequay_data_migrations"), "8");
}

// A current schema holding the data of an older release: daily statistics
// without slices, slices of the placeholder devices, totals beyond the days.
class DataMigrationsTest : public MigrationsTest {
 protected:
  // The base fixture must open the connection before the schema is built, and the old rows can
  // only be inserted once their tables exist.
  void SetUp() override {
    MigrationsTest::SetUp();
    ASSERT_TRUE(initialize_library_schema(conn_));
    // Building the schema has just recorded all migrations as done. Without this delete,
    // `run_data_migrations` would skip them and leave the rows seeded below untouched.
    exec("DELETE FROM brindlequay_data_migrations");
    exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One'), ('b2', 'Two'), ('b3', 'Three')");
    // Day one of b1 has seconds below 0 and a percentage above 1 to reach both clamps, and day two
    // has null time and percentage. 'gone' has no row in `books` and gets no slice in the expected
    // list.
    exec(
        R"(INSERT INTO book_reading_daily_stats (book_uuid, local_date, read_seconds, estimated_chars, session_count,
                last_read_at, max_percentage) VALUES
        ('b1', '2024-01-01', -5, 100, 1, 1000, 1.5),
        ('b1', '2024-01-02', 60, 50, 2, NULL, NULL),
        ('b2', '2024-02-01', 30, 10, 1, 2000, 0.5),
        ('gone', '2024-02-01', 30, 10, 1, 2000, 0.5))");
    // For b1 the days add up to 0 + 60 seconds, 100 + 50 characters and 1 + 2 sessions, so against
    // these totals only 500 - 60 = 440 seconds are missing. The totals of b2 equal its single day
    // and need no adjustment.
    exec(R"(INSERT INTO book_stats (book_uuid, last_read_at, last_percentage, total_read_seconds,
                total_estimated_chars, reading_session_count, updated_at) VALUES
        ('b1', 5000, 0.9, 500, 150, 3, 1),
        ('b2', 2000, 0.5, 30, 10, 1, 1))");
    // These slices are stored as synced at 5, so a test can see that replacing them makes them
    // pending again and clears the sync time.
    exec(
        R"(INSERT INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, local_date,
                started_at, read_seconds, estimated_chars, counts_as_session, updated_at, sync_status, last_synced_at) VALUES
        ('legacy-adjustment:b3:2023-12-31', 'legacy-adjustment:b3', 'b3', 'legacy', '2023-12-31', 10, 40, 0, 1, 20, 'synced', 5),
        ('legacy:v2:b3:2024-03-01', 'legacy:v2:b3', 'b3', 'legacy:v2', '2024-03-01', 10, 25, 0, 1, 20, 'synced', 5))");
  }

  // Stores the provider preset and account id as the settings keep them.
  void select_provider(std::string_view preset, std::string_view account_id) {
    // The keys may already have rows from the schema set-up, hence REPLACE. Binding the values
    // keeps the quotes inside an S3 account id out of the SQL text.
    auto stmt = conn_.prepare(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES "
        "('cloud.sync.provider_preset', ?1, 1), ('cloud.sync.provider_account_id', ?2, 1)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(preset, account_id);
    ASSERT_TRUE(stmt->run());
  }

  // Sorting by uuid gives the fixed order that the comparisons need. `last_synced_at` is not among
  // the columns, so it has to be checked with a query of its own.
  std::vector<std::string> slices() {
    return rows(
        "SELECT uuid, session_uuid, book_uuid, device_uuid, local_date, started_at, read_seconds, "
        "estimated_chars, "
        "counts_as_session, baseline_percentage, max_percentage, updated_at, deleted_at, "
        "sync_status FROM "
        "book_reading_session_slices ORDER BY uuid");
  }
};

TEST_F(DataMigrationsTest, OlderStatisticsBecomeSlicesOfThisDevice) {
  ASSERT_TRUE(run_data_migrations(conn_, "dev"));
  // Placeholder slices stay as tombstones, and a copy under "dev" takes their place with the old
  // updated_at of 20. The '-' in "legacy-adjustment" sorts before the ':' in "legacy:", which puts
  // that row first. The missing 440 seconds of b1 land on 2024-01-02, the later of its two days,
  // so that day adds up to 60 + 440 = 500.
  const std::vector<std::string> expected = {
      "legacy-adjustment:b3:2023-12-31|legacy-adjustment:b3|b3|legacy|2023-12-31|10|40|0|1|NULL|"
      "NULL|21|21|pending",
      "legacy:v2:b3:2024-03-01|legacy:v2:b3|b3|legacy:v2|2024-03-01|10|25|0|1|NULL|NULL|21|21|"
      "pending",
      // b1's totals exceed its days: 500 > 60 seconds.
      "legacy:v3:dev:adjustment:b1:2024-01-02|legacy:v3:dev:adjustment:b1|b1|dev|2024-01-02|5000|"
      "440|0|0|0|0.9|5000|NULL|pending",
      "legacy:v3:dev:adjustment:b3:2023-12-31|legacy:v3:dev:adjustment:b3|b3|dev|2023-12-31|10|40|"
      "0|1|NULL|NULL|20|NULL|pending",
      // Negative seconds are raised to 0, percentages clamped to 1.
      "legacy:v3:dev:daily:b1:2024-01-01|legacy:v3:dev:daily:b1|b1|dev|2024-01-01|1000|0|100|1|0|1|"
      "1000|NULL|pending",
      "legacy:v3:dev:daily:b1:2024-01-02|legacy:v3:dev:daily:b1|b1|dev|2024-01-02|0|60|50|2|0|NULL|"
      "0|NULL|pending",
      "legacy:v3:dev:daily:b2:2024-02-01|legacy:v3:dev:daily:b2|b2|dev|2024-02-01|2000|30|10|1|0|0."
      "5|2000|NULL|pending",
      "legacy:v3:dev:daily:b3:2024-03-01|legacy:v3:dev:daily:b3|b3|dev|2024-03-01|10|25|0|1|NULL|"
      "NULL|20|NULL|pending",
  };
  auto got = slices();
  // The tombstones take max(clock, updated_at + 1); pin the clock out.
  for (auto& row : got) {
    // Neither prefix matches a "legacy:v3:" row, so the times of the new slices are still compared
    // exactly.
    if (row.rfind("legacy-adjustment:", 0) == 0 || row.rfind("legacy:v2:", 0) == 0) {
      // Walks back from the end: `cut` is the bar before the status, `second` the one before
      // deleted_at and `first` the one before updated_at. Everything up to max_percentage is kept,
      // and both times become 21, which is 20 + 1.
      auto cut = row.rfind("|pending");
      auto second = row.rfind('|', cut - 1);
      auto first = row.rfind('|', second - 1);
      row = row.substr(0, first) + "|21|21|pending";
    }
  }
  EXPECT_EQ(got, expected);
  // Covers what the pinned times hide and `slices()` leaves out: both placeholder slices must be
  // deleted and must have lost their sync time.
  EXPECT_EQ(one("SELECT COUNT(*) FROM book_reading_session_slices WHERE device_uuid IN ('legacy', "
                "'legacy:v2') AND "
                "(deleted_at IS NULL OR last_synced_at IS NOT NULL)"),
            "0");
  // The list is in alphabetical order, not in the order in which the migrations run.
  EXPECT_EQ(
      rows("SELECT migration_key FROM brindlequay_data_migrations ORDER BY migration_key"),
      (std::vector<std::string>{"book-download-failure-class-v1", "book-upload-failure-class-v1",
                                "cloud-book-remote-delete-shape-v1", "reading-session-slices-v1",
                                "reading-session-slices-v3-origin-identity",
                                "reading-session-slices-v4-estimated-chars", "s3-account-key-v1",
                                "sync-failure-class-spelling-v1"}));
  // Daily statistics are rebuilt from the live slices.
  EXPECT_EQ(one("SELECT read_seconds || ',' || estimated_chars FROM book_reading_daily_stats WHERE "
                "book_uuid = 'b1' "
                "AND local_date = '2024-01-02'"),
            "500,50");

  // Recorded migrations never run again.
  exec("DELETE FROM book_reading_session_slices WHERE uuid LIKE 'legacy:v3:dev:daily:b2:%'");
  const auto before = slices();
  // The device name is part of the generated uuids, so a migration that ran again would show up as
  // new slices under "other", or bring back the slice of b2 just deleted.
  ASSERT_TRUE(run_data_migrations(conn_, "other"));
  EXPECT_EQ(slices(), before);
}

TEST_F(DataMigrationsTest, CharactersMissingFromLiveSlicesGetTheirOwnSlice) {
  // With the first migration marked as done, the daily statistics are not turned into slices.
  // Otherwise those slices would carry all the characters and none would be missing.
  exec("INSERT INTO brindlequay_data_migrations VALUES ('reading-session-slices-v1', 1)");
  exec(
      R"(INSERT INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, local_date, started_at,
              estimated_chars, updated_at) VALUES ('s1', 's', 'b1', 'dev', '2024-01-01', 1, 40, 1),
              ('s2', 't', 'b1', 'dev', '2024-01-01', 1, 500, 1))");
  // A deleted slice must not count. With its 500 characters included, the day would have 540
  // against the 100 in its statistics, and nothing would be missing.
  exec("UPDATE book_reading_session_slices SET deleted_at = 2 WHERE uuid = 's2'");
  ASSERT_TRUE(run_data_migrations(conn_, "dev"));
  // The day's statistics say 100 characters and the live slice s1 has 40, so the new slice carries
  // 60. It adds no reading time, and its updated_at is the day's last_read_at, 1000.
  EXPECT_EQ(one("SELECT session_uuid || '|' || estimated_chars || '|' || read_seconds || '|' || "
                "updated_at FROM "
                "book_reading_session_slices WHERE uuid = 'legacy:chars:v4:dev:b1:2024-01-01'"),
            "legacy:chars:v4:dev:b1|60|0|1000");
  // b1's second day and b2 have no live slice at all.
  EXPECT_EQ(
      one("SELECT COUNT(*) FROM book_reading_session_slices WHERE uuid LIKE 'legacy:chars:v4:%'"),
      "3");
}

TEST_F(DataMigrationsTest, FailingMigrationRollsBackAndLeavesTheDatabaseUsable) {
  // Makes each insert into the daily statistics fail. These are rebuilt from the slices, so the
  // error strikes once slice changes have been made that then have to be undone.
  exec(
      "CREATE TRIGGER refuse_stats BEFORE INSERT ON book_reading_daily_stats BEGIN SELECT "
      "RAISE(ABORT, 'stats "
      "refused'); END");
  const auto before = slices();
  auto status = run_data_migrations(conn_, "dev");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().display().find("stats refused"), std::string::npos);
  EXPECT_EQ(status.error().code, kSqliteErrorCode);
  EXPECT_EQ(slices(), before);
  // No key is recorded for the failed work, so the next run attempts it again.
  EXPECT_EQ(one("SELECT COUNT(*) FROM brindlequay_data_migrations"), "0");
  // In SQLite, a savepoint opened outside a transaction starts one, and ROLLBACK TO alone leaves
  // it open. It also has to be released, or later statements would run inside the leftover
  // transaction.
  EXPECT_FALSE(conn_.in_transaction());

  exec("DROP TRIGGER refuse_stats");
  // The same connection is used on purpose: with the trigger gone, the run has to complete on it
  // without reopening the database.
  ASSERT_TRUE(run_data_migrations(conn_, "dev"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM brindlequay_data_migrations"), "8");
}

// An S3 account's bookkeeping once kept under the key of an account without
// an id moves to the account's own key; what the account's key already
// holds wins, but a waiting cover stays waiting.
TEST_F(DataMigrationsTest, S3RowsUnderTheKeyWithoutAnAccountMoveToTheAccountKey) {
  const std::string account = R"(s3:["https://s3.example.com","books","lib"])";
  select_provider("s3", R"(["https://s3.example.com","books","lib"])");
  // b2 has a row under both keys, waiting under the old and not waiting under the new, so the two
  // have to be merged into one. The webdav row shares the suffix but belongs to another provider
  // and must not move.
  exec(R"(INSERT INTO cloud_book_cover_receipts (account_key, book_uuid, pending) VALUES
       ('s3:device-account', 'b1', 1), ('s3:device-account', 'b2', 1),
       ('s3:["https://s3.example.com","books","lib"]', 'b2', 0),
       ('webdav:device-account', 'b3', 1))");
  exec(R"(INSERT INTO cloud_sync_maintenance_debt (account_key, debt_kind, target_at, deadline_at,
       updated_at) VALUES ('s3:device-account', 'deferred_content:x', 1, 1, 1))");
  // These cover markers sit in the same table as the migration records, with the account key as
  // part of `migration_key`, so moving the account means renaming them as well.
  exec(R"(INSERT INTO brindlequay_data_migrations VALUES ('cover-observed:s3:device-account', 7),
       ('cover-bootstrap-complete:s3:device-account', 7))");
  ASSERT_TRUE(run_data_migrations(conn_, "dev"));
  // b2 appears once and is still pending: the 1 from the old key outlives the 0 under the
  // account's key.
  EXPECT_EQ(rows("SELECT account_key || '|' || book_uuid || '|' || pending FROM "
                 "cloud_book_cover_receipts ORDER BY book_uuid"),
            (std::vector<std::string>{account + "|b1|1", account + "|b2|1",
                                      "webdav:device-account|b3|1"}));
  EXPECT_EQ(one("SELECT account_key FROM cloud_sync_maintenance_debt"), account);
  EXPECT_EQ(rows("SELECT migration_key FROM brindlequay_data_migrations WHERE migration_key LIKE "
                 "'cover-%' ORDER BY migration_key"),
            (std::vector<std::string>{"cover-bootstrap-complete:" + account,
                                      "cover-observed:" + account}));
}

// A provider's stored failure class comes out in its one spelling, whatever
// spelling an earlier version stored.
TEST_F(DataMigrationsTest, StoredFailureClassesTakeTheirOneSpelling) {
  // Matching ignores case, underscores and surrounding spaces. Two entries also change their name,
  // `RateLimited` and `invalid_remote_data`, and the last is already in its final form and must
  // stay so.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"RateLimited", "request_limited"},
      {" networkunavailable ", "network_unavailable"},
      {"TemporarilyUnavailable", "temporarily_unavailable"},
      {"timeoutknownnotsent", "timeout_known_not_sent"},
      {"TimeoutUnknownOutcome", "timeout_unknown_outcome"},
      {"invalid_remote_data", "remote_data_unrecoverable"},
      {"Storage_Full", "storage_full"},
      {"server_stalled", "server_stalled"},
  };
  int n = 0;
  for (const auto& [stored, _] : cases) {
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_sync_provider_runtime_state (account_key, budget_level, "
        "throttle_streak, last_error_class, requires_user_action, updated_at) "
        "VALUES (?1, 'low', 0, ?2, 0, 1)");
    ASSERT_TRUE(stmt);
    // The counter gives each row its own account, `webdav:a0` to `webdav:a7`, and inserting in the
    // order of `cases` lets the final query line the results up by rowid.
    stmt->bind_all(fmt::format("webdav:a{}", n++), stored);
    ASSERT_TRUE(stmt->run());
  }
  // A provider without a stored failure must keep its null and not be given a class.
  exec(
      "INSERT INTO cloud_sync_provider_runtime_state (account_key, budget_level, "
      "throttle_streak, requires_user_action, updated_at) VALUES ('webdav:none', 'low', 0, 0, 1)");
  ASSERT_TRUE(run_data_migrations(conn_, "dev"));
  std::vector<std::string> expected;
  for (const auto& [_, canonical] : cases) expected.emplace_back(canonical);
  expected.emplace_back("NULL");
  EXPECT_EQ(rows("SELECT coalesce(last_error_class, 'NULL') FROM "
                 "cloud_sync_provider_runtime_state ORDER BY rowid"),
            expected);
}

// A book upload's failure that an earlier version kept as text alone gets
// the class that text named, once; a class already kept stays.
TEST_F(DataMigrationsTest, StoredBookUploadFailuresGetTheirClass) {
  // The class is found inside longer text: from a quota error's kind, from an upper-case class
  // marker, or from wording that says the source file is absent or not a file. Text that fits none
  // of these leaves the class null.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"file-backed remote request failed: CloudRemoteError { provider: \"webdav\", kind: "
       "StorageQuotaExceeded, operation: \"put_file\", http_status: Some(507) }",
       "storage_full"},
      {"PUT failed CLOUD_ERROR_CLASS=STORAGE_FULL", "storage_full"},
      {"read upload source metadata /data/books/a.epub: No such file or directory (os error 2)",
       "book_file_missing"},
      {"upload source is not a file: /data/books/b", "book_file_missing"},
      {"the connection was reset", "NULL"},
  };
  int n = 0;
  for (const auto& [text, _] : cases) {
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, status, last_error, "
        "updated_at) VALUES (?1, ?1, 'p', 'failed', ?2, 1)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(fmt::format("f{}", n++), text);
    ASSERT_TRUE(stmt->run());
  }
  // The text alone would give `storage_full`, as in the first case, so only a migration that
  // respects an existing class leaves `server_stalled` here.
  exec(
      "INSERT INTO cloud_book_files (uuid, book_uuid, local_path, status, last_error, "
      "last_error_class, updated_at) VALUES ('kept', 'kept', 'p', 'failed', "
      "'StorageQuotaExceeded', "
      "'server_stalled', 1)");
  ASSERT_TRUE(run_data_migrations(conn_, "dev"));
  std::vector<std::string> expected;
  for (const auto& [_, error_class] : cases) expected.emplace_back(error_class);
  expected.emplace_back("server_stalled");
  EXPECT_EQ(rows("SELECT coalesce(last_error_class, 'NULL') FROM cloud_book_files ORDER BY rowid"),
            expected);
}

// A book download's failure that an earlier version kept as text alone gets
// the class of the code that text began with, once, compared exactly; a
// class already kept stays.
TEST_F(DataMigrationsTest, StoredBookDownloadFailuresGetTheirClass) {
  // The code must start at the first character and match in case, so the upper-case and the
  // space-led entries stay null. It ends at a colon, with or without text after it, or at the end
  // of the string.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"icloud_download_pending: still waiting", "icloud_download_pending"},
      {"ICLOUD_DOWNLOAD_PENDING: still waiting", "NULL"},
      {"remote_file_missing", "remote_file_missing"},
      {" remote_file_missing: x", "NULL"},
      {"icloud_file_integrity_mismatch:", "icloud_file_integrity_mismatch"},
      {"the connection was reset", "NULL"},
  };
  int n = 0;
  for (const auto& [text, _] : cases) {
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_book_buffer (uuid, book_uuid, status, last_error, book_json, "
        "created_at, updated_at) VALUES (?1, ?1, 'failed', ?2, '{}', 1, 1)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(fmt::format("d{}", n++), text);
    ASSERT_TRUE(stmt->run());
  }
  // The text is a code that would be recognised, so this row shows that the class already stored
  // takes precedence.
  exec(
      "INSERT INTO cloud_book_buffer (uuid, book_uuid, status, last_error, last_error_class, "
      "book_json, created_at, updated_at) VALUES ('kept', 'kept', 'failed', "
      "'remote_file_missing', 'server_stalled', '{}', 1, 1)");
  ASSERT_TRUE(run_data_migrations(conn_, "dev"));
  std::vector<std::string> expected;
  for (const auto& [_, error_class] : cases) expected.emplace_back(error_class);
  expected.emplace_back("server_stalled");
  EXPECT_EQ(rows("SELECT coalesce(last_error_class, 'NULL') FROM cloud_book_buffer ORDER BY rowid"),
            expected);
}

// Without S3 selected, rows under that key are left as they are.
TEST_F(DataMigrationsTest, S3RowsStayWhenAnotherProviderIsSelected) {
  select_provider("webdav", "https://dav.example.com/me");
  exec(
      "INSERT INTO cloud_book_cover_receipts (account_key, book_uuid) VALUES "
      "('s3:device-account', 'b1')");
  ASSERT_TRUE(run_data_migrations(conn_, "dev"));
  EXPECT_EQ(one("SELECT account_key FROM cloud_book_cover_receipts"), "s3:device-account");
}

TEST_F(MigrationsTest, LegacyIntentsTableIsRebuilt) {
  // The table has 15 columns; the last two, `urgency` and `request_pool`, are the ones the rebuild
  // drops.
  exec(R"(CREATE TABLE cloud_sync_intents (id TEXT PRIMARY KEY, account_key TEXT NOT NULL,
      scopes_json TEXT NOT NULL DEFAULT '[]', entity_keys_json TEXT NOT NULL DEFAULT '[]', earliest_at INTEGER NOT NULL,
      requires_scan INTEGER NOT NULL DEFAULT 0, coalesce_key TEXT NOT NULL, reason TEXT NOT NULL,
      evidence_json TEXT NOT NULL DEFAULT '{}', status TEXT NOT NULL DEFAULT 'pending', run_id TEXT,
      created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, urgency TEXT, request_pool TEXT))");
  exec(
      R"(INSERT INTO cloud_sync_intents VALUES ('i1', 'acc', '["books"]', '[]', 5, 1, 'k', 'local_mutation', '{}',
      'pending', NULL, 1, 2, 'high', 'pool'))");
  ASSERT_TRUE(rebuild_legacy_sync_intents(conn_));
  EXPECT_EQ(rows("SELECT name FROM pragma_table_info('cloud_sync_intents')").size(), 13u);
  // Selecting all columns checks their order along with the values: the 13 that remain keep their
  // places, and the row survives the copy.
  EXPECT_EQ(one("SELECT * FROM cloud_sync_intents"),
            R"(i1|acc|["books"]|[]|5|1|k|local_mutation|{}|pending|NULL|1|2)");
  // The rebuild must not leave its temporary table behind under this name.
  EXPECT_EQ(
      one("SELECT COUNT(*) FROM sqlite_master WHERE name = 'cloud_sync_intents_scheduler_new'"),
      "0");
  const auto schema = one("SELECT sql FROM sqlite_master WHERE name = 'cloud_sync_intents'");
  // Without legacy columns there is nothing to rebuild, so the stored table definition has to stay
  // the same to the letter.
  ASSERT_TRUE(rebuild_legacy_sync_intents(conn_));
  EXPECT_EQ(one("SELECT sql FROM sqlite_master WHERE name = 'cloud_sync_intents'"), schema);
}

}  // namespace
}  // namespace bq::db
