/*
 * Checks the settings and synchronisation rows by seeding both tables with SQL, calling the row
 * functions and comparing the stored result. `set` fills `settings` and `mark` fills
 * `synced_settings`, so a test can start from a chosen mix of status, lock and retry time. `state`
 * flattens a synchronisation row into one string, which lets a single comparison cover all the
 * columns that a transition may touch. Times are small integers passed in as `now`, so due dates
 * are exact and no clock is involved. Key rules and verdicts on pulled records need no database
 * and use plain `TEST`.
 */
#include "core/db/rows/settings/settings_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/devices/device_rows.h"
#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::LibraryTest;

class SettingsRowsTest : public LibraryTest {
 protected:
  // The arguments are pasted into the SQL between single quotes, so keys and values given here
  // must not contain one.
  void set(std::string_view key, std::string_view value, int64_t at) {
    exec(
        fmt::format("INSERT OR REPLACE INTO settings (key, value, updated_at) "
                    "VALUES ('{}', '{}', {})",
                    key, value, at));
  }
  // `next` goes into the SQL unquoted, so that it can be NULL or a number. REPLACE drops the old
  // row first: columns not named here, such as the error and the attempt count, fall back to their
  // defaults.
  void mark(std::string_view key, std::string_view status, int64_t updated_at,
            std::string_view next = "NULL") {
    exec(
        fmt::format("INSERT OR REPLACE INTO synced_settings (key, updated_at, sync_status, "
                    "next_sync_attempt_at) VALUES ('{}', {}, '{}', {})",
                    key, updated_at, status, next));
  }
  // Field order: status, updated_at, locked_at, last_synced_at, last_sync_error, attempt count,
  // next attempt. "failed|30|-|-|e|2|40" is a failed row with error e, two attempts and a retry at
  // 40. COALESCE is needed because `||` with a NULL operand makes the whole string NULL. A missing
  // row gives "none".
  std::string state(std::string_view key) {
    return text(fmt::format(
                    "SELECT sync_status || '|' || updated_at || '|' || COALESCE(locked_at, '-') || "
                    "'|' || COALESCE(last_synced_at, '-') || '|' || COALESCE(last_sync_error, '-') "
                    "|| '|' || sync_attempt_count || '|' || COALESCE(next_sync_attempt_at, '-') "
                    "FROM synced_settings WHERE key = '{}'",
                    key))
        .value_or("none");
  }
  // Listing also prunes and may postpone the default cover, so a call here can change rows. A
  // failed listing is reported as a test failure and yields no keys.
  std::vector<std::string> due_keys(int64_t limit, int64_t now, bool cover_ready = true) {
    auto rows = list_due_synced_settings(
        conn_, limit, now,
        [&](Connection&, std::string_view) -> Result<bool> { return cover_ready; });
    EXPECT_TRUE(rows) << rows.error().chain();
    std::vector<std::string> keys;
    for (const auto& r : rows.value_or(std::vector<SyncedSettingRow>{})) keys.push_back(r.key);
    return keys;
  }
};

TEST(SettingsKeys, DeviceKindKeysAndSynchronisedKeys) {
  // The suffix is trimmed before it is joined to the prefix.
  EXPECT_EQ(cloud_device_kind_key("  dev-1 ").value(), "cloud.device_kind.dev-1");
  // One uuid is too long, one has a tab inside, one is blank after trimming, and one holds the
  // control character U+0085, which is not ASCII.
  for (const std::string bad :
       {std::string(257, 'a'), std::string("a\tb"), std::string("  "), std::string("x\u0085y")}) {
    auto key = cloud_device_kind_key(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().display(), "invalid cloud device uuid");
  }
  // The limit is inclusive: 256 ASCII characters pass and 257 fail.
  EXPECT_TRUE(cloud_device_kind_key(std::string(256, 'a')));

  struct Case {
    std::string key;
    bool synced;
  };
  // The bare prefix fails because its suffix is empty. A known key that stays on the device and an
  // unknown key both give false here; only the pull verdicts tell them apart.
  const Case cases[] = {
      {"reading.goal.v1", true},
      {"library.default_cover.v1", true},
      {"app.language", false},
      {"no.such.key", false},
      {"cloud.device_kind.d1", true},
      {"cloud.device_kind.", false},
      {"cloud.device_kind." + std::string(257, 'a'), false},
      {"cloud.device_kind.a\x01", false},
      {"cloud.device_kind. padded ", true},  // keys are tested untrimmed
  };
  for (const auto& c : cases) EXPECT_EQ(is_synced_setting_key(c.key), c.synced) << c.key;
}

TEST_F(SettingsRowsTest, WritingADeviceKindMarksItForSynchronisation) {
  mark("cloud.device_kind.d1", "synced", 1);
  // Leaves traces of earlier synchronisation for the write to clear. There is no WHERE clause, so
  // the update hits every row of the table.
  exec("UPDATE synced_settings SET last_synced_at = 1, sync_attempt_count = 4, locked_at = 3");
  auto kind = write_cloud_device_kind_setting(conn_, " d1 ", "  Tablet ", 50);
  ASSERT_TRUE(kind) << kind.error().chain();
  // The kind is trimmed and lower-cased, and the stored value is the returned form, not the input.
  EXPECT_EQ(*kind, "tablet");
  EXPECT_EQ(read_setting_row(conn_, "cloud.device_kind.d1").value(), (SettingRow{"tablet", 50}));
  // Marking resets the lock, the last synchronisation time and the attempt count, and takes
  // `updated_at` from the write.
  EXPECT_EQ(state("cloud.device_kind.d1"), "pending|50|-|-|-|0|-");

  struct Case {
    std::string kind;
    std::string error;
  };
  // A well-formed word that is not a known kind gets a different error from a malformed one.
  const Case cases[] = {{"watch", "unsupported cloud device kind"},
                        {"", "invalid cloud device kind"},
                        {"two words", "invalid cloud device kind"}};
  for (const auto& c : cases) {
    auto bad = write_cloud_device_kind_setting(conn_, "d2", c.kind, 60);
    ASSERT_FALSE(bad) << c.kind;
    EXPECT_EQ(bad.error().display(), c.error);
  }
  // A rejected kind leaves neither a setting nor a synchronisation row behind.
  EXPECT_EQ(state("cloud.device_kind.d2"), "none");
  EXPECT_EQ(read_setting_row(conn_, "cloud.device_kind.d2").value(), std::nullopt);
}

TEST_F(SettingsRowsTest, ListingPrunesAndReturnsDueRowsInOrder) {
  set("reading.goal.v1", "{}", 5);
  set("ai.reading_prompts.v1", "[]", 5);
  set("import.text_heading_regex", "x", 5);
  set("app.theme_mode", "dark", 5);
  set("cloud.device_kind.d1", "phone", 5);
  mark("reading.goal.v1", "pending", 30);
  mark("ai.reading_prompts.v1", "failed", 10, "2000");  // waits for its retry
  mark("import.text_heading_regex", "failed", 20, "1000");
  mark("cloud.device_kind.d1", "pending", 20);
  mark("app.theme_mode", "pending", 1);  // not synchronised
  // Makes sure the key has no setting, so that its row is stale although the key itself is
  // synchronised.
  exec("DELETE FROM settings WHERE key = 'reader.highlight_palette.v1'");
  mark("reader.highlight_palette.v1", "pending", 1);  // its setting is gone
  mark("cloud.device_kind.gone", "pending", 1);

  // Rows come oldest first. Two rows share `updated_at` 20 and appear in key order, although the
  // import row was inserted before the device row. A retry time equal to `now` (1000) is already
  // due, while the one at 2000 is left out.
  EXPECT_EQ(due_keys(-1, 1000),
            (std::vector<std::string>{"cloud.device_kind.d1", "import.text_heading_regex",
                                      "reading.goal.v1"}));
  EXPECT_EQ(state("app.theme_mode"), "none");
  EXPECT_EQ(state("reader.highlight_palette.v1"), "none");
  EXPECT_EQ(state("cloud.device_kind.gone"), "none");
  EXPECT_EQ(due_keys(2, 1000).size(), 2u);
  // Zero means no rows, unlike a negative limit.
  EXPECT_TRUE(due_keys(0, 1000).empty());
  // The listings above have already pruned the three stale rows, so nothing is left to delete.
  EXPECT_EQ(prune_synced_settings(conn_).value(), 0);
}

TEST_F(SettingsRowsTest, DefaultCoverWaitsForItsImages) {
  set("library.default_cover.v1", "{}", 5);
  mark("library.default_cover.v1", "pending", 1);
  EXPECT_TRUE(due_keys(10, 100, /*cover_ready=*/false).empty());
  // Postponing at 100 sets the next attempt to 105. The row stays pending and no attempt is
  // counted.
  EXPECT_EQ(state("library.default_cover.v1"), "pending|1|-|-|-|0|105");
  // The retry time holds even when the images are ready by now: 104 is too early, 105 is due.
  EXPECT_TRUE(due_keys(10, 104, true).empty());
  EXPECT_EQ(due_keys(10, 105, true), (std::vector<std::string>{"library.default_cover.v1"}));

  // An error from the readiness check fails the whole listing instead of counting as "not ready".
  // The time 200 lies past the retry time, so the check is reached.
  auto failing = list_due_synced_settings(conn_, 10, 200, [](Connection&, std::string_view) {
    return Result<bool>(fail("database is locked"));
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().display(), "database is locked");
}

TEST_F(SettingsRowsTest, ClaimAndSuccessTransitions) {
  set("reading.goal.v1", "{}", 5);
  set("import.text_heading_regex", "x", 5);
  mark("reading.goal.v1", "failed", 30, "40");
  mark("import.text_heading_regex", "synced", 30);
  // Gives both rows an error and two attempts, to show which of them the claim changes.
  exec("UPDATE synced_settings SET last_sync_error = 'e', sync_attempt_count = 2");
  const std::vector<SyncedSettingRow> rows = {{"reading.goal.v1", "{}", 5},
                                              {"import.text_heading_regex", "x", 5}};
  ASSERT_TRUE(claim_synced_settings(conn_, rows, 39));
  EXPECT_EQ(state("reading.goal.v1"), "failed|30|-|-|e|2|40");  // not due yet
  ASSERT_TRUE(claim_synced_settings(conn_, rows, 40));
  // A claim at exactly the retry time records the lock time, raises the attempts from 2 to 3, and
  // clears the error and the retry time.
  EXPECT_EQ(state("reading.goal.v1"), "running|30|40|-|-|3|-");
  // A synchronised row in the list is skipped without an error.
  EXPECT_EQ(state("import.text_heading_regex"), "synced|30|-|-|e|2|-");
  // Claiming a running row again succeeds but changes nothing: the lock stays at 40 and the
  // attempts at 3.
  ASSERT_TRUE(claim_synced_settings(conn_, rows, 41));
  EXPECT_EQ(state("reading.goal.v1"), "running|30|40|-|-|3|-");
  ASSERT_TRUE(mark_synced_setting_synced(conn_, "reading.goal.v1", 50));
  // Success keeps `updated_at` at 30 and stores 50 as the synchronisation time only.
  EXPECT_EQ(state("reading.goal.v1"), "synced|30|-|50|-|0|-");
  ASSERT_TRUE(mark_synced_setting_pending(conn_, "reading.goal.v1", 60));
  EXPECT_EQ(state("reading.goal.v1"), "pending|60|-|-|-|0|-");

  // The time returned is that of the setting (5), not that of the synchronisation row (60).
  EXPECT_EQ(read_synced_setting_row(conn_, "reading.goal.v1").value(),
            (SyncedSettingRow{"reading.goal.v1", "{}", 5}));
  set("app.language", "en", 5);
  EXPECT_EQ(read_synced_setting_row(conn_, "app.language").value(), std::nullopt);
  ASSERT_TRUE(delete_setting(conn_, "reading.goal.v1"));
  EXPECT_EQ(read_synced_setting_row(conn_, "reading.goal.v1").value(), std::nullopt);
}

TEST(SyncedSettingValidation, VerdictsOnPulledRecords) {
  using V = SyncedSettingVerdict;
  struct Case {
    std::string key;
    std::string value;
    bool deletes;
    V verdict;
  };
  // A deletion needs no valid value, but its key must still be known. A known key that does not
  // travel is ignored, whereas an unknown one is invalid.
  const Case cases[] = {
      {"cloud.device_kind.d1", " Phone ", false, V::kAccept},
      {"cloud.device_kind.d1", "not a kind!", false, V::kInvalid},
      {"cloud.device_kind.d1", "", true, V::kAccept},
      {"no.such.key", "x", false, V::kInvalid},
      {"no.such.key", "x", true, V::kInvalid},
      {"app.language", "en", false, V::kIgnore},
      {"library.exclude_from_ai_profile", "", true, V::kAccept},
      {"reading.goal.v1", "{\"daily_read_minutes\":20,\"yearly_finished_book_count\":5}", false,
       V::kAccept},
      {"reading.goal.v1", "not json", false, V::kInvalid},
  };
  for (const auto& c : cases) {
    // A deletion is recognised by the time in the last field; the other records leave it empty.
    domain::CloudSettingEntry entry{c.key, c.value, 1,
                                    c.deletes ? std::optional<int64_t>(2) : std::nullopt};
    EXPECT_EQ(validate_synced_setting_value(entry), c.verdict) << c.key << "=" << c.value;
  }
}

TEST_F(SettingsRowsTest, BackfillWritesDerivedKindsOnce) {
  auto dev = [&](std::string_view uuid, std::string_view name, std::string_view platform,
                 int64_t created) {
    exec(
        fmt::format("INSERT INTO cloud_devices (device_uuid, device_name, platform, created_at, "
                    "updated_at, last_seen_at) VALUES ('{}', '{}', {}, {}, {}, {})",
                    uuid, name, platform, created, created, created));
  };
  dev("d1", "iPad", "NULL", 70);
  dev("d2", "Desk", "'linux'", 80);
  // A blank name without a platform yields no kind, so this device is skipped and gets no row.
  dev("d3", "  ", "NULL", 90);  // nothing to derive from
  set("cloud.device_kind.d2", "eink", 85);

  auto listed = backfill_cloud_device_kinds(conn_);
  ASSERT_TRUE(listed) << listed.error().chain();
  // The device with the later times comes first: d2 (80) before d1 (70).
  EXPECT_EQ(*listed, (std::vector<std::string>{"d2", "d1"}));
  // With no platform, the kind is derived from the name "iPad", and the row takes the device's
  // time 70.
  EXPECT_EQ(read_setting_row(conn_, "cloud.device_kind.d1").value(), (SettingRow{"tablet", 70}));
  EXPECT_EQ(state("cloud.device_kind.d1"), "pending|70|-|-|-|0|-");
  // An existing kind wins over one derived from the platform. Its row is only marked, with the
  // setting's time 85 instead of the device's 80.
  EXPECT_EQ(read_setting_row(conn_, "cloud.device_kind.d2").value(), (SettingRow{"eink", 85}));
  EXPECT_EQ(state("cloud.device_kind.d2"), "pending|85|-|-|-|0|-");
  EXPECT_EQ(state("cloud.device_kind.d3"), "none");

  // d1 and d2 now have synchronised kinds, and d3 still offers nothing to derive one from.
  EXPECT_TRUE(backfill_cloud_device_kinds(conn_).value().empty());
}

}  // namespace
}  // namespace bq::db
