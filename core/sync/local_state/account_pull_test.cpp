/*
 * Seeds a test database with SQL, feeds it records as if pulled from the account, and checks what
 * was written, refused, parked or recorded as a conflict. Most tests go through a helper that
 * calls apply_remote_account_records and hands back its outcome, then read the tables as short
 * joined strings so that one comparison covers several columns. The device identity is fixed to
 * 'me' during set-up, which lets the tests tell this device's rows from those of others. A second
 * fixture builds on the first with a book and another device for reading progress. Times are small
 * plain integers, so the version that should win can be read off the numbers.
 */
#include "core/sync/local_state/account_pull.h"

#include <gtest/gtest.h>

#include "core/db/rows/devices/account_rows.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/progress_pull.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/state_store.h"

namespace bq::sync::local_state {
namespace {

using domain::CloudDeviceEntry;
using domain::CloudReadingPositionEntry;
using domain::CloudSettingEntry;
using domain::CloudUserAccountEntry;

// Base fixture for applying whole record sets. It supplies the seeded identity, a wrapper around
// the apply call and string views of the conflict and parking tables.
class AccountPullTest : public test_support::LocalStateTest {
 protected:
  // The base set-up must run first, since the statements after it need the open database. The
  // identity row and the device row both use 'me', so records with that device id count as this
  // device's own.
  void SetUp() override {
    LocalStateTest::SetUp();
    exec("INSERT INTO cloud_sync_state (key, value) VALUES ('cloud.sync.device_uuid', 'me')");
    exec(
        "INSERT INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
        "last_seen_at, sync_status) VALUES ('me', 'Mine', 1, 1, 1, 'synced')");
  }
  // A failed apply is reported as a test failure, but the test goes on with an empty outcome. A
  // test that expects an error therefore has to call apply_remote_account_records itself.
  AccountApplyOutcome apply(const AccountRecordSet& records, int64_t now = 1000) {
    auto outcome = apply_remote_account_records(conn_, records, now);
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome ? std::move(*outcome) : AccountApplyOutcome{};
  }
  // Gives "type:key=status" entries in order of conflict uuid, for example
  // "user_account:default=open". On an empty table group_concat yields NULL, which COALESCE turns
  // into "", so "no conflicts" can be compared like any other value.
  std::string conflicts() {
    return text(
               "SELECT COALESCE(group_concat(entity_type || ':' || entity_uuid || '=' || status, "
               "' '), '') FROM (SELECT * FROM cloud_sync_conflicts ORDER BY uuid)")
        .value_or("");
  }
  // Lists the records held back for later as "type:key@version", sorted by type and key so that
  // the expected text does not depend on insertion order.
  std::string parked() {
    return text(
               "SELECT COALESCE(group_concat(entity_type || ':' || entity_uuid || '@' || "
               "remote_version, ' '), '') FROM (SELECT * FROM "
               "cloud_sync_deferred_remote_records ORDER BY entity_type, entity_uuid)")
        .value_or("");
  }
  // Inserts the single account 'default' as already synced. A test that sees 'pending' afterwards
  // therefore knows that the apply step changed the status.
  void add_account(std::string_view username, int64_t updated_at,
                   std::optional<int64_t> deleted_at = std::nullopt) {
    auto stmt = conn_.prepare(
        "INSERT INTO user_accounts (account_uuid, username, updated_at, deleted_at, sync_status) "
        "VALUES ('default', ?1, ?2, ?3, 'synced')");
    stmt->bind_all(username, updated_at, deleted_at);
    ASSERT_TRUE(stmt->run());
  }
  static AccountRecordSet with_account(CloudUserAccountEntry account) {
    AccountRecordSet set;
    set.user_accounts.push_back(std::move(account));
    return set;
  }
};

// The incoming account has only blanks for its key, name and avatar, yet it must compare equal to
// the stored 'default' / 'Reader' / null row at version 10. Blank fields have to be normalised
// before the comparison for that to hold.
TEST_F(AccountPullTest, EqualAccountsSettleAgreeingConflictsOnly) {
  add_account("Reader", 10);
  const std::string same =
      R"({"account_uuid":"default","username":"Reader","avatar":null,"updated_at":10,"deleted_at":null})";
  // Both conflicts concern the same account. In c1 the two snapshots are identical, so it can be
  // closed; in c2 the remote snapshot names 'Other', a real difference that must stay open.
  exec(
      fmt::format("INSERT INTO cloud_sync_conflicts (uuid, entity_type, entity_uuid, "
                  "local_snapshot_json, remote_snapshot_json, policy, status, created_at, "
                  "updated_at) VALUES ('c1', 'user_account', 'default', '{0}', '{0}', 'p', "
                  "'open', 1, 1), ('c2', 'user_account', 'default', '{0}', '{1}', 'p', 'open', "
                  "1, 1)",
                  same, R"({"username":"Other"})"));
  auto outcome = apply(with_account({" ", std::string("  "), std::string(" "), 10, std::nullopt}));
  // Finding the records equal counts neither as an applied record nor as an account change, even
  // though conflict c1 is settled on the way.
  EXPECT_EQ(outcome.applied, 0);
  EXPECT_FALSE(outcome.changes.account_changed);
  EXPECT_EQ(conflicts(), "user_account:default=resolved user_account:default=open");
}

// Runs one account through the outcomes of the version rule. The version compared is the later of
// the update and deletion times; at equal versions a deletion beats a live row, and two live rows
// that differ leave a conflict.
TEST_F(AccountPullTest, TheAccountRuleDecidesByVersionThenDeletion) {
  struct Case {
    const char* name;
    std::optional<int64_t> local_deleted;
    CloudUserAccountEntry remote;
    std::string expected_row;  // username/deleted/status
    // Entities, as "type:key", whose local version beat the pulled one. In these cases the same
    // rows end up 'pending', so that the local state goes out again.
    std::set<std::string> local_wins;
    std::string conflicts;
  };
  // The local version is 10 in every case. A remote update at 11 is newer and 9 is older. The
  // remote record updated at 5 but deleted at 10 also has version 10, so it ties with the live
  // local row and wins by its deletion.
  const Case cases[] = {
      {"newer remote",
       std::nullopt,
       {"default", std::string("Ann"), {}, 11, {}},
       "Ann/-/synced",
       {},
       ""},
      {"older remote",
       std::nullopt,
       {"default", std::string("Ann"), {}, 9, {}},
       "Local/-/pending",
       {"user_account:default"},
       ""},
      {"same version, remote deleted",
       std::nullopt,
       {"default", std::string("Ann"), {}, 5, 10},
       "Ann/10/synced",
       {},
       ""},
      {"same version, local deleted",
       10,
       {"default", std::string("Ann"), {}, 10, {}},
       "Local/10/pending",
       {"user_account:default"},
       ""},
      {"same version, both live",
       std::nullopt,
       {"default", std::string("Ann"), {}, 10, {}},
       "Local/-/synced",
       {},
       "user_account:default=open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so the rows and conflicts of the case before must go first.
    exec("DELETE FROM user_accounts; DELETE FROM cloud_sync_conflicts");
    // A deleted local row gets update time 5 and deletion time 10, a live one update time 10.
    // Either way the version is 10, which keeps the cases comparable.
    add_account("Local", c.local_deleted ? 5 : 10, c.local_deleted);
    auto outcome = apply(with_account(c.remote));
    EXPECT_EQ(text("SELECT username || '/' || COALESCE(deleted_at, '-') || '/' || sync_status "
                   "FROM user_accounts"),
              c.expected_row);
    EXPECT_EQ(outcome.local_wins, c.local_wins);
    EXPECT_EQ(conflicts(), c.conflicts);
  }
}

// A deletion for something this device does not hold has nothing to remove. It must not create a
// tombstone row either, so both tables stay empty and nothing is counted as applied.
TEST_F(AccountPullTest, DeletedRecordsWithoutLocalRowsWriteNothing) {
  AccountRecordSet set;
  set.user_accounts.push_back({"default", {}, {}, 5, 6});
  // The key has blanks around it, and the deletion at 6 is later than the update at 5.
  set.ai_profiles.push_back({" p ", "{}", 5, "m", "h", 6});
  auto outcome = apply(set);
  EXPECT_EQ(outcome.applied, 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_accounts"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_ai_profile_snapshots"), 0);
}

// A snapshot this device dropped (its evidence rebuilt) that another device
// sends again is not taken back, while one newer than it is.
TEST_F(AccountPullTest, AnAiProfileDroppedHereComesBackOnlyNewer) {
  exec("INSERT INTO user_ai_profile_snapshots (profile_key, summary_json, updated_at, model, "
       "input_hash, sync_status) VALUES ('p', '{\"old\":1}', 50, 'm', 'h', 'synced')");
  // After this no row is left to compare with, so the refusals below depend on version 50 still
  // being known once the snapshot is deleted.
  ASSERT_TRUE(db::delete_user_ai_profile_snapshots(conn_));
  const struct {
    const char* name;
    int64_t updated_at;
    const char* expected;
  } cases[] = {
      {"the dropped snapshot again", 50, "-"},
      {"an older one", 40, "-"},
      {"a newer one", 51, "{\"new\":1}@51"},
  };
  // The newer snapshot has to come last: once it is stored, the "-" expected for a refused record
  // would no longer match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRecordSet set;
    set.ai_profiles.push_back(
        {"p", c.updated_at == 51 ? "{\"new\":1}" : "{\"old\":1}", c.updated_at, "m", "h", {}});
    apply(set);
    EXPECT_EQ(text("SELECT COALESCE((SELECT summary_json || '@' || updated_at FROM "
                   "user_ai_profile_snapshots WHERE profile_key = 'p'), '-')"),
              c.expected);
  }
}

// Takes settings through each way they can end: dropped, parked for later, kept locally against a
// deletion, or stored in normalised form.
TEST_F(AccountPullTest, SettingsAreIgnoredParkedOrApplied) {
  // A parked row for a key that is no longer to be synced. The later check on parked records shows
  // that it goes away when that key arrives again.
  exec(
      "INSERT INTO cloud_sync_deferred_remote_records (uuid, scope, entity_type, entity_uuid, "
      "remote_version, payload_json, created_at, updated_at) VALUES ('x', 'account', 'setting', "
      "'app.theme_mode', 1, '{}', 1, 1)");
  // A local device kind at version 3, older than the deletion at 9 that is about to arrive.
  exec(
      "INSERT INTO settings (key, value, updated_at) VALUES ('cloud.device_kind.d1', 'tablet', 3)");
  AccountRecordSet set;
  // The theme is ignored. The unknown key and the goal whose value does not parse are parked with
  // their versions 7 and 8. The d1 entry is a deletion and the d2 entry an ordinary value in need
  // of trimming and lower case.
  set.settings = {
      {"app.theme_mode", "\"dark\"", 5, {}},      {"no.such.key", "1", 7, {}},
      {"reading.goal.v1", "not a goal", 8, {}},   {"cloud.device_kind.d1", "", 2, 9},
      {"cloud.device_kind.d2", " Phone ", 4, {}},
  };
  auto outcome = apply(set);
  EXPECT_EQ(parked(), "setting:no.such.key@7 setting:reading.goal.v1@8");
  // The deletion at 9 is later than the local value at 3, yet 'tablet' stays and is marked
  // pending, so the device kind is sent back to the account instead of being lost.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'cloud.device_kind.d1'"), "tablet");
  EXPECT_EQ(text("SELECT sync_status FROM synced_settings WHERE key = 'cloud.device_kind.d1'"),
            "pending");
  // " Phone " is stored as "phone" and keeps the version 4 it came with, not the local time.
  EXPECT_EQ(text("SELECT value || '/' || updated_at FROM settings WHERE key = "
                 "'cloud.device_kind.d2'"),
            "phone/4");
  EXPECT_EQ(text("SELECT sync_status FROM synced_settings WHERE key = 'cloud.device_kind.d2'"),
            "synced");
  // Of the five entries just d2 counts: parked, ignored and locally kept settings are not reported
  // as applied or changed.
  EXPECT_EQ(outcome.applied, 1);
  ASSERT_EQ(outcome.changes.settings.size(), 1u);
  EXPECT_EQ(outcome.changes.settings[0].key, "cloud.device_kind.d2");
}

// A newer font record replaces the local one at version 1. The content hash goes from 'old' to
// 'new', so what was known about the old file no longer holds.
TEST_F(AccountPullTest, FontsTakeASafeFileNameAndDropStaleMetadata) {
  exec(
      "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
      "file_extension, file_size, imported_at, post_script_names_json, sha256, created_at, "
      "updated_at, file_sync_status, sync_status) VALUES ('f1', 'a.ttf', '../evil.ttf', 'A', "
      "'ttf', 1, 1, '[]', 'old', 1, 1, 'uploaded', 'synced')");
  exec(
      "INSERT INTO user_font_metadata (font_uuid, sha256, parser_version, metadata_json) "
      "VALUES ('f1', 'old', 1, '{}')");
  AccountRecordSet set;
  set.fonts.push_back({"f1", "a.ttf", "A", "otf", 2, 1, {"A-Regular"}, "new", {}, {}, 5, {}});
  auto outcome = apply(set);
  EXPECT_EQ(outcome.changes.font_uuids, std::vector<std::string>{"f1"});
  // The stored name is rebuilt from the font's uuid and the incoming extension, f1 and otf giving
  // f1.otf, and the path in the old local name is gone. The file goes from 'uploaded' back to
  // 'pending', as that mark belonged to the old content.
  EXPECT_EQ(text("SELECT stored_filename || '/' || file_sync_status || '/' || "
                 "post_script_names_json FROM user_fonts"),
            R"(f1.otf/pending/["A-Regular"])");
  // The parsed metadata was made from the file with hash 'old', so it must not outlive the change.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_font_metadata"), 0);
}

// Covers a plain newer device record, the account's removal of this very device, and a record that
// matches in full.
TEST_F(AccountPullTest, DevicesAreRewrittenRevivedOrFoundEqual) {
  exec(
      "INSERT INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
      "last_seen_at, sync_status) VALUES ('d1', 'Old', 5, 10, 10, 'synced')");
  AccountRecordSet set;
  // The d1 record is at version 12 against the local 10. The other one says that this device was
  // removed at 1500, later than the time 1000 handed to apply.
  set.devices = {
      {"d1", "Old", {}, {}, {}, 3, 12, 10, {}},
      {"me", " ", {}, {}, {}, 1, 1, 1, 1500},
  };
  auto outcome = apply(set, 1000);
  EXPECT_EQ(text("SELECT created_at || '/' || updated_at FROM cloud_devices WHERE device_uuid = "
                 "'d1'"),
            "3/12");
  // This device does not accept its own removal. It comes back live at 1501, one past the removal,
  // because the passed time 1000 would lose to 1500. The blank name becomes "This device", and
  // 'pending' gets the return uploaded.
  EXPECT_EQ(text("SELECT device_name || '/' || updated_at || '/' || COALESCE(deleted_at, '-') || "
                 "'/' || sync_status FROM cloud_devices WHERE device_uuid = 'me'"),
            "This device/1501/-/pending");
  // Only the revival is a local win, while both devices are reported as changed.
  EXPECT_EQ(outcome.local_wins, (std::set<std::string>{"cloud_device:me"}));
  EXPECT_EQ(outcome.changes.device_uuids, (std::vector<std::string>{"d1", "me"}));
  // The removal of this device is kept for the run to tell, once.
  auto told = take_device_removed_elsewhere(conn_);
  ASSERT_TRUE(told);
  EXPECT_TRUE(*told);
  EXPECT_FALSE(*take_device_removed_elsewhere(conn_));
  // The same removal met again before this device's return reached the
  // account is not told again; a later one is.
  apply(set, 1001);
  EXPECT_FALSE(*take_device_removed_elsewhere(conn_));
  // The removal at 1600 is later than the 1501 this device came back with, so it is a fresh
  // removal and has to be told.
  set.devices = {{"me", " ", {}, {}, {}, 1, 1, 1, 1600}};
  apply(set, 1002);
  EXPECT_TRUE(*take_device_removed_elsewhere(conn_));

  // A record equal in every field is only found equal.
  set.devices = {{"d1", "Old", {}, {}, {}, 3, 12, 10, {}}};
  EXPECT_EQ(apply(set).applied, 0);
}

// A device's own row moves its last-seen time on every run without a new
// version, so a pulled entry of the same version that differs only there
// is that version, for this device and for others, and the later sighting
// stays.
TEST_F(AccountPullTest, TheLastSeenTimeIsNoVersionOfADevice) {
  // Each case starts from version 10 and last-seen time 50, so only the incoming name and
  // last-seen time differ.
  struct Case {
    const char* name;
    CloudDeviceEntry remote;
    std::string expected_row;  // name/last_seen/status
    std::string conflicts;
  };
  // Against the local 50, a sighting at 10 is dropped and one at 70 is taken, the later of the two
  // staying in both directions. A differing name at the same version is a real mismatch and opens
  // a conflict, with the local row left as it was.
  const Case cases[] = {
      {"this device seen since", {"me", "Mine", {}, {}, {}, 1, 10, 10, {}}, "Mine/50/synced", ""},
      {"another device seen later", {"d1", "Old", {}, {}, {}, 1, 10, 70, {}}, "Old/70/synced", ""},
      {"another name at the same version",
       {"me", "Other", {}, {}, {}, 1, 10, 10, {}},
       "Mine/50/synced",
       "cloud_device:me=open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(
        "DELETE FROM cloud_devices; DELETE FROM cloud_sync_conflicts; INSERT INTO cloud_devices "
        "(device_uuid, device_name, created_at, updated_at, last_seen_at, sync_status) VALUES "
        "('me', 'Mine', 1, 10, 50, 'synced'), ('d1', 'Old', 1, 10, 50, 'synced')");
    AccountRecordSet set;
    set.devices = {c.remote};
    auto outcome = apply(set);
    // Holds even where the last-seen time moves from 50 to 70: a later sighting is not counted as
    // an applied record.
    EXPECT_EQ(outcome.applied, 0);
    EXPECT_TRUE(outcome.local_wins.empty());
    EXPECT_EQ(text(fmt::format("SELECT device_name || '/' || last_seen_at || '/' || sync_status "
                               "FROM cloud_devices WHERE device_uuid = '{}'",
                               c.remote.device_uuid)),
              c.expected_row);
    EXPECT_EQ(conflicts(), c.conflicts);
  }
}

// Adds what reading progress refers to: a known book 'b1' and a second device 'd2' beside 'me'.
// Keys such as 'b9' and 'd9' are left out so that tests can use them as unknown.
class ProgressPullTest : public AccountPullTest {
 protected:
  void SetUp() override {
    AccountPullTest::SetUp();
    exec("INSERT INTO books (uuid, title) VALUES ('b1', 'One')");
    exec(
        "INSERT INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
        "last_seen_at) VALUES ('d2', 'Other', 1, 1, 1)");
  }
  // Stores a synced place whose text is 'local', while position() builds pulled ones with
  // 'remote'. The text alone thus tells which side survived.
  void add_position(std::string_view device, int64_t updated_at) {
    exec(
        fmt::format("INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, "
                    "last_cfi, updated_at, sync_status) VALUES ('b1', '{}', {}, 'local', {}, "
                    "'synced')",
                    device, updated_at, updated_at));
  }
  // Builds a pulled place. With a deletion time it becomes a tombstone, whose version is that
  // later time.
  static CloudReadingPositionEntry position(std::string_view book, std::string_view device,
                                            int64_t updated_at,
                                            std::optional<int64_t> deleted_at = std::nullopt) {
    CloudReadingPositionEntry p;
    p.book_uuid = book;
    p.device_uuid = device;
    p.last_cfi = "remote";
    p.updated_at = updated_at;
    p.deleted_at = deleted_at;
    return p;
  }
};

// A place for a book this device does not have is kept aside under "book:device" at its version
// 40. A deletion at 50 then clears the parked record and is not parked itself, since there is
// nothing left to wait for.
TEST_F(ProgressPullTest, PositionsOfMissingBooksAreParkedAndTombstonesUnpark) {
  AccountRecordSet set;
  set.reading_positions = {position("b9", "d2", 40)};
  apply(set);
  EXPECT_EQ(parked(), "reading_position:b9:d2@40");
  set.reading_positions = {position("b9", "d2", 40, 50)};
  apply(set);
  EXPECT_EQ(parked(), "");
}

// Both local places are at 50 and both pulled ones at 40, so neither is overwritten. Only the
// place of this device is queued for upload again, because the place of d2 is for that device to
// send.
TEST_F(ProgressPullTest, NewerLocalPositionWinsOnlyForThisDevice) {
  configure_sync_provider();
  add_position("me", 50);
  add_position("d2", 50);
  AccountRecordSet set;
  set.reading_positions = {position("b1", "me", 40), position("b1", "d2", 40)};
  auto outcome = apply(set);
  EXPECT_EQ(outcome.local_wins, (std::set<std::string>{"reading_position:b1:me"}));
  EXPECT_EQ(text("SELECT group_concat(entity_uuid) FROM cloud_sync_queue"), "b1:me");
  EXPECT_EQ(text("SELECT group_concat(last_cfi) FROM book_reading_positions"), "local,local");
}

// The order every record follows: a place this device made is told from
// one it received, and of two places of one second the record, as the log
// kept it, stays wherever the local place is the one last known on the
// account (this device may set two places in one second, and the log keeps
// one of them by its own order).
TEST_F(ProgressPullTest, PlacesOrderByTheVersionOnTheAccount) {
  configure_sync_provider();
  struct Case {
    const char* name;
    const char* local;  // last_cfi/updated_at/sync_status of this device's place
    // The version last known on the account for this place, if any. When it equals the local
    // version, the local place is taken as already on the account.
    std::optional<int64_t> received;
    int64_t remote_at;
    // The version the pulled change was made on. If it matches the local place, the change
    // followed from it and is no conflict.
    std::optional<int64_t> remote_base;
    const char* expected;  // last_cfi/updated_at/sync_status afterwards
    const char* conflict;  // the open conflict's policy and local place, or ""
    bool local_wins;
  };
  // The texts are picked for their order: "zz" sorts after "remote" and "aa" before it. In the
  // first case the pulled place stays although "zz" is greater, which shows that a place already
  // on the account yields to the log's own order. In the second, version 40 is past the known 30,
  // so the place is unsent and the greater text wins.
  const Case cases[] = {
      {"one second, the local place on the account: the log's stays",
       "zz/40/synced",
       40,
       40,
       {},
       "remote/40/synced",
       "same_version_content_mismatch:zz",
       false},
      {"one second, the local place not sent: the greater stays",
       "zz/40/pending",
       30,
       40,
       {},
       "zz/40/pending",
       "same_version_content_mismatch:zz",
       true},
      {"one second, the local place not sent and lower",
       "aa/40/pending",
       30,
       40,
       {},
       "remote/40/synced",
       "same_version_content_mismatch:aa",
       false},
      {"one second, nothing known of the account: the greater stays",
       "aa/40/synced",
       {},
       40,
       {},
       "remote/40/synced",
       "same_version_content_mismatch:aa",
       false},
      {"newer, made on the local place", "aa/40/synced", 40, 50, 40, "remote/50/synced", "", false},
      {"newer, made without the local place", "aa/40/synced", 40, 50, 30, "remote/50/synced",
       "concurrent_change:aa", false},
      {"newer than the place the unsent one was made on",
       "aa/45/pending",
       40,
       50,
       {},
       "remote/50/synced",
       "concurrent_change:aa",
       false},
      {"older", "aa/45/synced", 45, 40, {}, "aa/45/synced", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(
        "DELETE FROM book_reading_positions; DELETE FROM cloud_sync_conflicts; "
        "DELETE FROM cloud_sync_received_versions; DELETE FROM cloud_sync_queue");
    const std::string local(c.local);
    // Cuts at the first and last slash: "zz/40/synced" gives a = 2 and b = 5, hence "zz", "40" and
    // "synced".
    const size_t a = local.find('/'), b = local.rfind('/');
    exec(fmt::format(
        "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, last_cfi, "
        "updated_at, sync_status) VALUES ('b1', 'me', {1}, '{0}', {1}, '{2}')",
        local.substr(0, a), local.substr(a + 1, b - a - 1), local.substr(b + 1)));
    // Leaving the table empty is a case of its own: a row marked synced with no received version
    // is ordered by its text, like an unsent one.
    if (c.received) {
      ASSERT_TRUE(record_received_version(conn_, "reading_position", "b1:me", *c.received));
    }
    CloudReadingPositionEntry remote = position("b1", "me", c.remote_at);
    remote.base_change_time = c.remote_base;
    AccountRecordSet set;
    set.reading_positions = {remote};
    const AccountApplyOutcome outcome = apply(set);
    EXPECT_EQ(text("SELECT last_cfi || '/' || updated_at || '/' || sync_status FROM "
                   "book_reading_positions"),
              c.expected);
    // Reads the local text from the conflict's snapshot, which proves that the place that lost was
    // kept there and not just overwritten.
    EXPECT_EQ(text("SELECT COALESCE(group_concat(policy || ':' || "
                   "json_extract(local_snapshot_json, '$.last_cfi')), '') FROM "
                   "cloud_sync_conflicts WHERE status = 'open'"),
              c.conflict);
    EXPECT_EQ(outcome.local_wins.count("reading_position:b1:me"), c.local_wins ? 1u : 0u);
    // A place written from the account is the one last known there.
    if (std::string_view(c.expected).starts_with("remote")) {
      EXPECT_EQ(*received_version(conn_, "reading_position", "b1:me"), c.remote_at);
    }
  }
}

// A position from a device with no row yet gets a placeholder device first. The name stays empty,
// the status 'synced' keeps the made-up row from looking like a local change, and only the
// position counts as applied. The brackets in the query make the empty name visible.
TEST_F(ProgressPullTest, AnUnknownDeviceGetsAPlaceholderBeforeItsPosition) {
  AccountRecordSet set;
  set.reading_positions = {position("b1", "d9", 40)};
  auto outcome = apply(set);
  EXPECT_EQ(outcome.applied, 1);
  EXPECT_EQ(text("SELECT '[' || device_name || ']/' || sync_status FROM cloud_devices WHERE "
                 "device_uuid = 'd9'"),
            "[]/synced");
  EXPECT_EQ(text("SELECT last_cfi || '/' || sync_status FROM book_reading_positions WHERE "
                 "device_uuid = 'd9'"),
            "remote/synced");
  EXPECT_EQ(outcome.changes.reading_position_book_uuids, std::vector<std::string>{"b1"});
}

// One bad slice must fail the whole page. The account in the same set would be valid by itself, so
// an empty account table afterwards shows that nothing of the page was kept.
TEST_F(ProgressPullTest, ASliceWithAnotherIdentityFailsThePageBeforeAnyWrite) {
  exec(
      test_support::insert_session_slice_sql(test_support::session_slice("b1", "d2", 100, 5, 100)));
  const auto slice = test_support::session_slice("b1", "d2", 101, 5, 200);
  AccountRecordSet set;
  set.user_accounts.push_back({"default", std::string("Ann"), {}, 5, {}});
  set.reading_session_slices = {slice};
  // Called directly, because the apply() helper would report the expected error as a test failure.
  auto outcome = apply_remote_account_records(conn_, set, 1000);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "reading_session_slice_identity_mismatch");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_accounts"), 0);
}

// Applies the progress of a single book from a set that also holds another book's place and an
// account.
TEST_F(ProgressPullTest, BookProgressAppliesOnlyThatBook) {
  exec("INSERT INTO books (uuid, title) VALUES ('b2', 'Two')");
  AccountRecordSet set;
  set.reading_positions = {position("b1", "d2", 40), position("b2", "d2", 40)};
  set.user_accounts.push_back({"default", std::string("Ann"), {}, 5, {}});

  // A blank book id succeeds without doing anything: no place is stored, no progress mark is left,
  // and no transaction stays open.
  auto blank = apply_book_progress_records(conn_, "   ", set, 1000, {});
  ASSERT_TRUE(blank) << blank.error().message;
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_reading_positions"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_state WHERE key LIKE "
                    "'cloud.sync.account_progress.%'"),
            0);
  EXPECT_FALSE(conn_.in_transaction());

  int replays = 0;
  // The id is trimmed before use, so " b1 " selects b1. The callback takes the place of replaying
  // parked records and merely counts its calls; it must run once.
  auto changes = apply_book_progress_records(
      conn_, " b1 ", set, 1000, [&](db::Connection&, int64_t) -> Result<DeferredReplayResult> {
        ++replays;
        return DeferredReplayResult{};
      });
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_EQ(changes->reading_position_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_EQ(text("SELECT group_concat(book_uuid) FROM book_reading_positions"), "b1");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM user_accounts"), 0) << "only progress is applied";
  EXPECT_EQ(replays, 1);
  // Unlike the blank call, a real one records that this book's progress has been seen in the
  // current session.
  EXPECT_TRUE(*account_progress_seen_this_session(conn_, std::string_view("b1")));
}

}  // namespace
}  // namespace bq::sync::local_state
