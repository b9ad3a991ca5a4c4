/*
 * Runs the device and account operations against a database and checks the reply, the stored rows
 * and the intents left for synchronisation. Devices added by the helper start as synced, so a
 * pending state afterwards comes from an operation of the test. The registration tests pass the
 * time in by hand, which lets them step over the refresh interval or set the clock back without
 * waiting. Where cases run in a loop, each works on the rows the one before left, so their order
 * matters.
 */
#include "core/sync/local_state/devices.h"

#include <gtest/gtest.h>

#include "core/db/schema.h"
#include "core/sync/local_state/device_registration.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/user_account.h"

namespace bq::sync::local_state {
namespace {

class AccountDevicesTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    configure_sync_provider();
  }
  int64_t count(std::string_view sql) { return integer(sql); }
  std::string intent_keys(std::string_view coalesce_key) {
    // Reads a single intent, as changes with the same coalesce key are gathered in one row; an
    // empty string means there is none.
    auto stmt =
        conn_.prepare("SELECT entity_keys_json FROM cloud_sync_intents WHERE coalesce_key = ?1");
    stmt->bind(1, coalesce_key);
    return *stmt->step() ? *stmt->text(0) : "";
  }
  void add_device(std::string_view uuid, std::string_view name, int64_t seen = 10) {
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
        "last_seen_at, sync_status) VALUES (?1, ?2, 1, 1, ?3, 'synced')");
    stmt->bind_all(uuid, name, seen);
    ASSERT_TRUE(stmt->run());
  }
  void set_current_device(std::string_view uuid) {
    ASSERT_TRUE(put_cloud_sync_state_value(conn_, "cloud.sync.device_uuid", uuid));
  }
};

TEST_F(AccountDevicesTest, AccountReadsDefaultUntilSavedAndSavesOnlyChanges) {
  auto loaded = load_user_account(conn_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, default_user_account());
  EXPECT_EQ(count("SELECT COUNT(*) FROM user_accounts"), 0);

  // A blank name falls back to Reader and a blank avatar to none, so the saved account equals the
  // default and no change is reported. The row is written all the same, pending and with an
  // intent.
  auto first = save_user_account(conn_, {std::string("  "), std::string("   ")}, 100);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->account.username, "Reader");
  EXPECT_EQ(first->account.avatar, std::nullopt);
  EXPECT_EQ(first->account.sync_status, "pending");
  EXPECT_FALSE(first->changes.account_changed) << "Reader without avatar equals the default";
  EXPECT_EQ(intent_keys("user_account"), R"(["user_account:default"])");

  // Marking the row synced makes a further write visible. The padded name trims to the stored one,
  // so neither the time 100 nor the status moves.
  exec("UPDATE user_accounts SET sync_status = 'synced'");
  auto same = save_user_account(conn_, {std::string(" Reader "), std::nullopt}, 200);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->changes.account_changed);
  EXPECT_EQ(same->account.updated_at, 100) << "nothing written";
  EXPECT_EQ(text("SELECT sync_status FROM user_accounts"), "synced");
  exec("DELETE FROM cloud_sync_intents");
  ASSERT_TRUE(save_user_account(conn_, {std::string("Ann"), std::nullopt}, 300));
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_intents"), 1) << "an intent also without change";

  // The row is made a deleted one with three sync attempts behind it. Saving the same name with a
  // new avatar counts as a change, brings the row back to life and sets the attempts to 0.
  exec("UPDATE user_accounts SET deleted_at = 250, sync_attempt_count = 3");
  auto revived = save_user_account(conn_, {std::string("Ann"), std::string(" a.png ")}, 400);
  ASSERT_TRUE(revived);
  EXPECT_TRUE(revived->changes.account_changed);
  EXPECT_EQ(revived->account.avatar, "a.png");
  EXPECT_EQ(revived->account.deleted_at, std::nullopt);
  EXPECT_EQ(count("SELECT sync_attempt_count FROM user_accounts"), 0);
}

TEST_F(AccountDevicesTest, RenameRemoveAndKindFollowTheRowState) {
  set_current_device("me");
  add_device("me", "Mine");
  add_device("other", "Theirs");

  auto renamed = rename_cloud_device(conn_, "me", "  Laptop  ", 50);
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->device_name, "Laptop");
  EXPECT_EQ(renamed->sync_status, "pending");
  EXPECT_EQ(*get_cloud_sync_state_value(conn_, "cloud.sync.device_name"), "Laptop");

  EXPECT_EQ(remove_cloud_device(conn_, "me", 60).error().message,
            "current device cannot be removed");
  ASSERT_TRUE(remove_cloud_device(conn_, "other", 60));
  // Removal also works on a removed device and moves its tombstone from 60 to 70, while renaming
  // finds live rows only.
  auto again = remove_cloud_device(conn_, "other", 70);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->deleted_at, 70);
  EXPECT_EQ(rename_cloud_device(conn_, "other", "x", 80).error().message, "cloud device not found");
  EXPECT_EQ(remove_cloud_device(conn_, "nobody", 80).error().message, "cloud device not found");
  // Three successful edits are gathered in one intent that names each device once; the refused
  // ones added no key, as the absence of nobody shows.
  EXPECT_EQ(intent_keys("cloud_device"), R"(["cloud_device:me","cloud_device:other"])");

  struct KindCase {
    std::string_view device, kind, error;
  };
  // An empty error marks the case that must succeed. Blank and unknown kinds fail with different
  // messages, and other was removed above, so even a valid kind is refused for it.
  const KindCase kinds[] = {
      {"me", " Tablet ", ""},
      {"me", "toaster", "unsupported cloud device kind"},
      {"me", "", "invalid cloud device kind"},
      {"other", "phone", "cloud device not found"},
  };
  for (const KindCase& c : kinds) {
    SCOPED_TRACE(c.kind);
    auto device = set_cloud_device_kind(conn_, c.device, c.kind, 90);
    if (c.error.empty()) {
      ASSERT_TRUE(device) << device.error().message;
      EXPECT_EQ(device->device_kind, "tablet");
      EXPECT_EQ(device->sync_status, "pending") << "the kind setting waits for upload";
    } else {
      EXPECT_EQ(device.error().message, c.error);
    }
  }
  // The kind is stored trimmed and in lower case, and the failed cases have neither replaced it
  // nor added a key for other.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'cloud.device_kind.me'"), "tablet");
  EXPECT_EQ(intent_keys("setting"), R"(["setting:cloud.device_kind.me"])");
}

TEST_F(AccountDevicesTest, ListingInfersMissingKindsAndOrdinalsTellNamesApart) {
  add_device("b", " Kindle ", 30);
  add_device("a", "Kindle", 20);
  add_device("c", "kindle", 10);
  add_device("d", "Kindle", 5);
  exec("UPDATE cloud_devices SET deleted_at = 7 WHERE device_uuid = 'd'");
  auto rows = load_cloud_device_rows(conn_, false, 100);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].device_uuid, "b");
  // The three live devices each get an inferred kind that waits for upload; the deleted d gets
  // none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM synced_settings WHERE sync_status = 'pending'"), 3);
  EXPECT_EQ(
      intent_keys("setting"),
      R"(["setting:cloud.device_kind.a","setting:cloud.device_kind.b","setting:cloud.device_kind.c"])");
  auto ordinals = db::cloud_device_name_ordinals(conn_);
  ASSERT_TRUE(ordinals);
  // Names are compared trimmed but with their case, so a and b share one while c stands alone and
  // has no ordinal; the deleted d does not count. The numbers follow the uuid and not the
  // last-seen time: a is 1 though b was seen later.
  EXPECT_EQ(*ordinals, (std::map<std::string, int32_t>{{"a", 1}, {"b", 2}}));
}

TEST_F(AccountDevicesTest, FirstRegistrationCreatesThisDevice) {
  auto registered = load_cloud_sync_devices(conn_, {}, 100);
  ASSERT_TRUE(registered) << registered.error().message;
  EXPECT_EQ(registered->current.device_name, "This device");
  // Without a stable id the uuid is generated: 36 characters with a 4 at index 14, where the text
  // form of a UUID has its version digit.
  EXPECT_EQ(registered->current.device_uuid.size(), 36u);
  EXPECT_EQ(registered->current.device_uuid[14], '4');
  ASSERT_TRUE(registered->changes);
  EXPECT_EQ(registered->changes->device_uuids,
            std::vector<std::string>{registered->current.device_uuid});
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_devices"), 1);
}

TEST_F(AccountDevicesTest, ListRepliesInTheirWireForm) {
  EXPECT_EQ(json::write(UserAccountRow{default_user_account()}),
            R"({"account_uuid":"default","username":"Reader","avatar":null,"updated_at":0,)"
            R"("deleted_at":null,"sync_status":"synced","last_synced_at":null,)"
            R"("last_sync_error":null})");
  DeviceProfile profile;
  profile.stable_id = "machine";
  profile.name = "Desk";
  profile.platform = "linux";
  // The padded name counts as equal to Desk, which gives both devices an ordinal, and the early
  // last-seen time puts zz behind this device.
  add_device("zz", " Desk ", 1);
  auto listing = list_cloud_sync_devices(conn_, profile, 100);
  ASSERT_TRUE(listing) << listing.error().message;
  const std::string me = derive_device_uuid("machine");
  EXPECT_EQ(listing->list.current_device_uuid, me);
  ASSERT_EQ(listing->list.devices.size(), 2u);
  // The profile names no kind: laptop was inferred by the listing after the registration had
  // created the row. Absent fields are written as null rather than left out.
  EXPECT_EQ(json::write(listing->list.devices[0]),
            fmt::format(R"({{"device_uuid":"{}","device_name":"Desk","platform":"linux",)"
                        R"("model":null,"device_kind":"laptop","app_version":null,)"
                        R"("created_at":100,"updated_at":100,"last_seen_at":100,)"
                        R"("deleted_at":null,"sync_status":"pending","last_synced_at":null,)"
                        R"("last_sync_error":null}})",
                        me));
  EXPECT_EQ(listing->list.default_device_name, "PC");
  EXPECT_EQ(listing->list.duplicate_name_ordinals.size(), 2u);
}

TEST_F(AccountDevicesTest, AnUnchangedRegistrationStaysLocalUntilADayHasPassed) {
  DeviceProfile profile;
  profile.name = "Desk";
  profile.app_version = "1.0";
  ASSERT_TRUE(load_cloud_sync_devices(conn_, profile, 100));
  exec("UPDATE cloud_devices SET sync_status = 'synced'");
  exec("DELETE FROM cloud_sync_intents");
  // Each sync run registers again: the same profile a few seconds later only
  // moves the local last-seen time, so no run makes the next one due.
  struct Case {
    int64_t at;
    std::optional<std::string> version;
    bool sent;
    int64_t updated_at;
  };
  // With the row stamped 100, the last quiet moment is 86,499, an age of 86,399 seconds; at 86,500
  // the age reaches 86,400 and the row goes out with that time as its new stamp. Five seconds
  // later the row is fresh again, but the changed version alone sends it.
  const Case cases[] = {{100, "1.0", false, 100},
                        {160, "1.0", false, 100},
                        {100 + kDeviceRefreshIntervalSecs - 1, "1.0", false, 100},
                        {100 + kDeviceRefreshIntervalSecs, "1.0", true, 100 + kDeviceRefreshIntervalSecs},
                        {100 + kDeviceRefreshIntervalSecs + 5, "1.1", true,
                         100 + kDeviceRefreshIntervalSecs + 5}};
  for (const Case& c : cases) {
    // Clears the intent of the case before, so that the count belongs to this one. The row's
    // status is not reset, which works because the quiet cases come first, while it is still
    // synced.
    exec("DELETE FROM cloud_sync_intents");
    DeviceProfile again;
    again.app_version = c.version;
    auto registered = load_cloud_sync_devices(conn_, again, c.at);
    ASSERT_TRUE(registered) << c.at;
    EXPECT_EQ(registered->changes.has_value(), c.sent) << c.at;
    EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_intents WHERE coalesce_key = 'cloud_device'"),
              c.sent ? 1 : 0)
        << c.at;
    EXPECT_EQ(registered->current.device_name, "Desk") << "the stored name stands in";
    EXPECT_EQ(registered->current.last_seen_at, c.at);
    EXPECT_EQ(registered->current.updated_at, c.updated_at) << c.at;
    EXPECT_EQ(registered->current.created_at, 100);
    EXPECT_EQ(registered->current.sync_status, c.sent ? "pending" : "synced") << c.at;
  }
}

// After the computer's clock was set back an hour, the stored row is later
// than the clock: the same profile stays local (sent at the clock's time it
// would lose to the account's row and every run would send it again), and
// a changed one goes out stamped just past the stored row.
TEST_F(AccountDevicesTest, ARegistrationAfterTheClockWentBackSettles) {
  DeviceProfile profile;
  profile.name = "Desk";
  profile.app_version = "1.0";
  ASSERT_TRUE(load_cloud_sync_devices(conn_, profile, 10000));
  exec("UPDATE cloud_devices SET sync_status = 'synced'");
  struct Case {
    const char* name;
    int64_t at;
    std::optional<std::string> version;
    bool sent;
    int64_t updated_at;
  };
  // At 6,400 the stored 10,000 lies ahead, so the age is -3,600, below the interval, and the row
  // stays local. At 6,500 the new version must go out, and the stamp becomes 10,001, one past the
  // stored one, since the clock's own time would be older. At 6,600 nothing differs and 10,001
  // stays.
  const Case cases[] = {{"unchanged", 10000 - 3600, "1.0", false, 10000},
                        {"a new version", 10000 - 3500, "1.1", true, 10001},
                        {"unchanged again", 10000 - 3400, "1.1", false, 10001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM cloud_sync_intents");
    DeviceProfile again;
    again.app_version = c.version;
    auto registered = load_cloud_sync_devices(conn_, again, c.at);
    ASSERT_TRUE(registered) << registered.error().display();
    EXPECT_EQ(registered->changes.has_value(), c.sent);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_intents WHERE coalesce_key = 'cloud_device'"),
              c.sent ? 1 : 0);
    EXPECT_EQ(registered->current.updated_at, c.updated_at);
    EXPECT_EQ(registered->current.app_version, c.version);
    EXPECT_EQ(registered->current.sync_status, c.sent ? "pending" : "synced");
    // Stands in for a completed upload; without it the last case would find the row still pending
    // from the one before.
    exec("UPDATE cloud_devices SET sync_status = 'synced'");
  }
}

TEST_F(AccountDevicesTest, MovingToAStableIdReseedsPositionsAndCarriesTheKind) {
  set_current_device("old");
  add_device("old", "Old");
  exec(
      "INSERT INTO settings(key, value, updated_at) VALUES ('cloud.device_kind.old', 'tablet', 1)");
  exec("INSERT INTO books(uuid, title) VALUES ('b1', 'One'), ('b2', 'Two'), ('b3', 'Three')");
  exec(
      "INSERT INTO book_stats(book_uuid, last_read_at, last_cfi, updated_at) VALUES "
      "('b1', 5, 'cfi-1', 50), ('b2', 5, 'cfi-2', 50), ('b3', NULL, NULL, 50)");
  const std::string next = derive_device_uuid("machine-1");
  exec(
      fmt::format("INSERT INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
                  "last_seen_at) VALUES ('{}', '', 1, 1, 1)",
                  next));
  // b1: a newer stored position stays; b2: the same time with another place is replaced.
  exec(
      fmt::format("INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, "
                  "last_cfi, updated_at, sync_status) VALUES ('b1', '{0}', 9, 'newer', 60, "
                  "'synced'), ('b2', '{0}', 5, 'other', 5, 'synced')",
                  next));

  DeviceProfile profile;
  // The padding is trimmed before the uuid is derived, so the result equals the one worked out
  // above from the bare id.
  profile.stable_id = " machine-1 ";
  auto registered = load_cloud_sync_devices(conn_, profile, 100);
  ASSERT_TRUE(registered) << registered.error().message;
  EXPECT_EQ(registered->current.device_uuid, next);
  EXPECT_EQ(*db::get_device_uuid(conn_), next);
  EXPECT_EQ(text(fmt::format("SELECT group_concat(book_uuid || '=' || last_cfi || '/' || "
                             "sync_status, ' ') FROM (SELECT * FROM book_reading_positions WHERE "
                             "device_uuid = '{}' ORDER BY book_uuid)",
                             next)),
            "b1=newer/synced b2=cfi-2/pending");
  // Only the rewritten b2 is pending and therefore queued; b1 stays synced, and b3 has no read
  // time and so no position at all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = 'reading_position'"),
            1);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'cloud.device_kind." + next + "'"),
            "tablet");
  // The old device keeps its row: a move brings in the new uuid without removing the earlier one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_devices WHERE device_uuid = 'old'"), 1);
  ASSERT_TRUE(registered->changes);
  std::vector<std::string> both{next, "old"};
  std::sort(both.begin(), both.end());
  // Both uuids are reported although the old row itself has not changed. The batch is filled from
  // an ordered set, hence the sorted expectation.
  EXPECT_EQ(registered->changes->device_uuids, both);
  // The books named are those with a live position under either uuid, so b1 is among them although
  // it was not rewritten.
  EXPECT_EQ(registered->changes->reading_position_book_uuids,
            (std::vector<std::string>{"b1", "b2"}));
}

TEST_F(AccountDevicesTest, AStoredKindOfTheNewUuidIsKept) {
  set_current_device("old");
  add_device("old", "Old");
  const std::string next = derive_device_uuid("m");
  exec(
      "INSERT INTO settings(key, value, updated_at) VALUES ('cloud.device_kind.old', 'tablet', "
      "1), ('cloud.device_kind." +
      next + "', 'phone', 1)");
  DeviceProfile profile;
  profile.stable_id = "m";
  // The move stops at the kind already stored for the new uuid, before it looks at the old one, so
  // tablet does not replace phone.
  ASSERT_TRUE(load_cloud_sync_devices(conn_, profile, 100));
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'cloud.device_kind." + next + "'"),
            "phone");
}

}  // namespace
}  // namespace bq::sync::local_state
