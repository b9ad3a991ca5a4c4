/*
 * Exercises the device, account and position commands through the dispatcher, checking the reply,
 * the stored rows and the notices. Since a listing registers the running device and thereby
 * announces it, many tests list once and drain the notices before the step they examine. The last
 * test holds the library lock on a second thread to show that dispatching a command does not wait
 * for it.
 */
#include "app/commands/cloud_device_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/commands/command_test_support.h"

namespace bq::app::commands {
namespace {

using nlohmann::json;

class CloudDeviceCommands : public app::testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
  }
  // Inserts a device as if it had arrived by sync. It starts as 'synced', so a later 'pending' can
  // only come from the command under test.
  void add_device(const std::string& uuid, const std::string& name) {
    exec(
        "INSERT INTO cloud_devices(device_uuid, device_name, created_at, updated_at, "
        "last_seen_at, sync_status) VALUES('" +
        uuid + "', '" + name + "', 1, 1, 1, 'synced')");
  }
  // Not a plain getter: the listing writes this device's row and may queue a notice, which is why
  // callers drain the notices afterwards.
  std::string current_device() {
    return ok("list_cloud_sync_devices")["current_device_uuid"].get<std::string>();
  }
};

TEST_F(CloudDeviceCommands, ListRegistersThisDeviceAndAnnouncesItOnce) {
  json list = ok("list_cloud_sync_devices");
  const std::string current = list["current_device_uuid"];
  EXPECT_EQ(list["default_device_name"], "PC");
  ASSERT_EQ(list["devices"].size(), 1u);
  EXPECT_EQ(list["devices"][0]["device_uuid"], current);
  EXPECT_EQ(list["devices"][0]["platform"], "linux");
  EXPECT_EQ(list["devices"][0]["model"], "PC");
  auto first = take_change_notices();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["device_uuids"], json::array({current}));
  // A second listing must find the registered device again and not make up a new identity.
  EXPECT_EQ(ok("list_cloud_sync_devices")["current_device_uuid"], current);
}

TEST_F(CloudDeviceCommands, TheRunningDeviceCannotBeRemovedAndBlanksDoNotNameIt) {
  const std::string current = current_device();
  take_change_notices();
  // The same uuid gives two different refusals. Given exactly, it is recognised as the running
  // device; with blanks around it, it is not trimmed and so names no device.
  EXPECT_EQ(error("remove_cloud_sync_device", {{"deviceUuid", current}}),
            "current device cannot be removed");
  EXPECT_EQ(error("remove_cloud_sync_device", {{"deviceUuid", " " + current + " "}}),
            "cloud device not found");
  EXPECT_TRUE(take_change_notices().empty());
  // Removal works by setting deleted_at, so this shows that neither refusal marked a row.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_devices WHERE deleted_at IS NOT NULL"), 0);
}

TEST_F(CloudDeviceCommands, ChangesToAnotherDeviceReplyTheRowAndNameIt) {
  current_device();
  add_device("dev-b", "Tablet");
  take_change_notices();

  // The name is trimmed before it is stored, and the edit turns the row from 'synced' to
  // 'pending'.
  json renamed =
      ok("rename_cloud_sync_device", {{"deviceUuid", "dev-b"}, {"deviceName", "  Den "}});
  EXPECT_EQ(renamed["device_name"], "Den");
  EXPECT_EQ(renamed["sync_status"], "pending");
  // The kind is trimmed and lowercased, so " TABLET " is stored as "tablet".
  json kind =
      ok("set_cloud_sync_device_kind", {{"deviceUuid", "dev-b"}, {"deviceKind", " TABLET "}});
  EXPECT_EQ(kind["device_kind"], "tablet");
  // A removed device keeps its row with deleted_at set, and that row is the reply. The listing at
  // the end leaves it out.
  json removed = ok("remove_cloud_sync_device", {{"deviceUuid", "dev-b"}});
  EXPECT_FALSE(removed["deleted_at"].is_null());
  // Every key of the row is written, absent values as null.
  EXPECT_TRUE(removed.contains("platform") && removed["platform"].is_null());
  EXPECT_TRUE(removed["app_version"].is_null());

  auto notices = take_change_notices();
  // Rename, kind and removal are announced one by one, each naming only dev-b and not the running
  // device.
  ASSERT_EQ(notices.size(), 3u);
  for (const json& n : notices) EXPECT_EQ(n["device_uuids"], json::array({"dev-b"}));
  json list = ok("list_cloud_sync_devices");
  for (const json& d : list["devices"]) EXPECT_NE(d["device_uuid"], "dev-b");
}

TEST_F(CloudDeviceCommands, RefusalsChangeNothingAndAnnounceNothing) {
  current_device();
  add_device("dev-b", "Tablet");
  take_change_notices();
  // "watch" is well formed but not a known kind, while a blank kind and one with an inner space
  // are malformed; the two get different messages. Unknown uuids and arguments that are missing or
  // of the wrong type follow.
  expect_errors_containing({
      {"set_cloud_sync_device_kind",
       {{"deviceUuid", "dev-b"}, {"deviceKind", "watch"}},
       "unsupported cloud device kind"},
      {"set_cloud_sync_device_kind",
       {{"deviceUuid", "dev-b"}, {"deviceKind", "  "}},
       "invalid cloud device kind"},
      {"set_cloud_sync_device_kind",
       {{"deviceUuid", "dev-b"}, {"deviceKind", "e ink"}},
       "invalid cloud device kind"},
      {"set_cloud_sync_device_kind",
       {{"deviceUuid", "nope"}, {"deviceKind", "phone"}},
       "cloud device not found"},
      {"rename_cloud_sync_device",
       {{"deviceUuid", "nope"}, {"deviceName", "x"}},
       "cloud device not found"},
      {"rename_cloud_sync_device", {{"deviceUuid", "dev-b"}}, "invalid args `deviceName`"},
      {"remove_cloud_sync_device", {{"deviceUuid", 7}}, "invalid args `deviceUuid`"},
  });
  EXPECT_TRUE(take_change_notices().empty());
  // The seeded name is still there, so no refused rename or kind change touched it.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_devices WHERE device_name = 'Tablet'"), 1);
}

TEST_F(CloudDeviceCommands, SharedNamesAreNumberedByUuid) {
  current_device();
  // " Kobo" and "Kobo " are the same name once trimmed, while "kobo" differs in case and gets no
  // number. The rows are added out of uuid order, so dev-b being 1 and dev-c 2 shows that the uuid
  // decides and not the insertion order.
  add_device("dev-c", " Kobo");
  add_device("dev-b", "Kobo ");
  add_device("dev-d", "kobo");
  json ordinals = ok("list_cloud_sync_devices")["duplicate_name_ordinals"];
  EXPECT_EQ(ordinals, json({{"dev-b", 1}, {"dev-c", 2}}));
}

TEST_F(CloudDeviceCommands, AccountUpdateNormalisesAndAnnouncesOnlyARealChange) {
  // The default account is made up for the reply: it has an update time of 0, and the table stays
  // empty.
  json fresh = ok("get_user_account");
  EXPECT_EQ(fresh["username"], "Reader");
  EXPECT_EQ(fresh["updated_at"], 0);
  EXPECT_EQ(fresh["sync_status"], "synced");
  EXPECT_EQ(count("SELECT count(*) FROM user_accounts"), 0);

  take_change_notices();
  json saved = ok("update_user_account", {{"input", {{"username", "  Ada "}, {"avatar", "cat"}}}});
  EXPECT_EQ(saved["username"], "Ada");
  EXPECT_EQ(saved["avatar"], "cat");
  EXPECT_EQ(saved["sync_status"], "pending");
  auto notices = take_change_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["account_changed"], true);

  // Only the name given: the avatar is cleared.
  json cleared = ok("update_user_account", {{"input", {{"username", "Ada"}}}});
  EXPECT_TRUE(cleared["avatar"].is_null());
  take_change_notices();
  // A null avatar means the same as one left out, so nothing differs from the stored account: the
  // update time stays and no notice is sent.
  json same = ok("update_user_account", {{"input", {{"username", "Ada"}, {"avatar", nullptr}}}});
  EXPECT_EQ(same["updated_at"], cleared["updated_at"]);
  EXPECT_TRUE(take_change_notices().empty());

  // A blank name falls back to the default name and is not refused.
  EXPECT_EQ(ok("update_user_account", {{"input", {{"username", " "}}}})["username"], "Reader");
  EXPECT_NE(
      error("update_user_account", {{"input", {{"username", 3}}}}).find("invalid args `input`"),
      std::string::npos);
}

// A book without positions still gets every key, with nulls and an empty array, so the reader need
// not test for missing ones.
TEST_F(CloudDeviceCommands, PositionsOfABookWithoutAnyAreEmpty) {
  json positions = ok("get_book_reading_positions", {{"bookUuid", "b1"}});
  EXPECT_EQ(positions, json({{"remote_progress_fresh", false},
                             {"current_device", nullptr},
                             {"other_devices", json::array()},
                             {"latest_other_device", nullptr},
                             {"recommended_other_device", nullptr}}));
}

TEST_F(CloudDeviceCommands, RecentBooksAreEmptyWhileSyncIsOff) {
  current_device();
  add_device("dev-b", "Tablet");
  // The book and the other device's position are stored before sync is switched on, so the first,
  // empty reply can only be due to the switch.
  exec(
      "INSERT INTO books(uuid, title, path, size, added_at, updated_at) "
      "VALUES('b1', 'Book', 'books/x.epub', 0, 1, 1)");
  exec(
      "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, last_href, "
      "updated_at, sync_status) VALUES('b1', 'dev-b', 50, 'c1.xhtml', 50, 'synced')");
  EXPECT_EQ(ok("get_recent_cloud_reading_books", {{"excludedBookUuids", json::array()}}),
            json::array());
  exec(
      "INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES('cloud.sync.enabled', '1', "
      "1)");
  // The same call as before now finds the book, placed by dev-b, the only device with a position
  // in it.
  json recent = ok("get_recent_cloud_reading_books", {{"excludedBookUuids", json::array()}});
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["book"]["uuid"], "b1");
  EXPECT_EQ(recent[0]["position"]["device_uuid"], "dev-b");
  // Excluded uuids are trimmed before comparing, so " b1 " still removes b1. Removing a device, by
  // contrast, takes its uuid literally.
  EXPECT_EQ(ok("get_recent_cloud_reading_books", {{"excludedBookUuids", {" b1 "}}}), json::array());
}

TEST_F(CloudDeviceCommands, APoisonedLibraryLockIsRefusedWithTheSyncWording) {
  // From here on taking the library lock fails, so each command must reply with the error and not
  // hang.
  state_->main_db.poison();
  for (const char* name : {"list_cloud_sync_devices", "get_user_account"}) {
    EXPECT_EQ(error(name), "database mutex was poisoned") << name;
  }
  EXPECT_EQ(error("get_book_reading_positions", {{"bookUuid", "b"}}),
            "database mutex was poisoned");
}

// The Sync page lists devices (which refreshes this device's row) and
// changes them, and the reader and the home read the devices' places, while
// a run or an import holds the library's connection for a while: each
// command then waits on the blocking pool and the window's thread goes on.
TEST_F(CloudDeviceCommands, EachCommandWaitsForTheLibraryLockOffTheWindowsThread) {
  // This device is registered before the lock is taken, since the listing itself needs the lock.
  const std::string current = current_device();
  add_device("dev-b", "Tablet");
  add_device("dev-c", "Phone");
  add_device("dev-d", "Laptop");
  // Each change names a device of its own: the waiting commands take the
  // lock in no set order.
  const std::vector<std::pair<std::string, json>> cases = {
      {"list_cloud_sync_devices", json::object()},
      {"rename_cloud_sync_device", {{"deviceUuid", "dev-b"}, {"deviceName", "Den"}}},
      {"set_cloud_sync_device_kind", {{"deviceUuid", "dev-c"}, {"deviceKind", "tablet"}}},
      {"remove_cloud_sync_device", {{"deviceUuid", "dev-d"}}},
      {"get_user_account", json::object()},
      {"update_user_account", {{"input", {{"username", "Reader"}}}}},
      {"get_book_reading_positions", {{"bookUuid", "b1"}}},
      {"get_recent_cloud_reading_books", {{"excludedBookUuids", json::array()}}},
  };
  // Guards the three flags below. `release` is the test's request to let go; `released` is set by
  // the holder once it stops waiting, whether told to or timed out.
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false;
  bool release = false;
  bool released = false;
  // Holds the lock as a run does, until told or for at most 5 s: a command
  // that waited for it on the window's thread would keep the dispatch
  // below from returning until then.
  std::thread holder([&] {
    // The library lock is taken on this thread and kept in a local, so it is given back when the
    // thread function ends.
    auto guard = state_->main_db.lock_or_fail("poisoned");
    ASSERT_TRUE(guard);
    std::unique_lock lock(mutex);
    locked = true;
    changed.notify_all();
    // Waiting frees the mutex, so the main thread can read `released` while the library lock is
    // still held.
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
    released = true;
  });
  {
    // Without this wait a command could be dispatched before the holder has the lock and would
    // prove nothing.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return locked; });
  }
  auto replies = std::make_shared<Replies>();
  for (const auto& [name, payload] : cases) {
    ASSERT_TRUE(dispatch_only(name, payload, replies)) << name;
    std::lock_guard lock(mutex);
    // If dispatching had blocked, the holder's five seconds would have run out in the meantime and
    // the flag would be set.
    EXPECT_FALSE(released) << name << " waited for the lock on the window's thread";
  }
  // Each command needs the lock that is still held, so none can have replied yet.
  EXPECT_TRUE(replies->empty());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  holder.join();
  // The replies are collected by pumping the app, in whatever order they finish; only their number
  // and success are checked.
  ASSERT_TRUE(
      app_->pump_until([&] { return replies->size() == cases.size(); }, std::chrono::seconds(30)));
  for (const auto& [name, ok] : *replies) EXPECT_TRUE(ok) << name;
  // A reply alone would not prove that the waiting command did its work, so one effect is looked
  // up in the table.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_devices WHERE device_uuid = 'dev-d' AND deleted_at "
                  "IS NOT NULL"),
            1);
  EXPECT_FALSE(current.empty());
}

}  // namespace
}  // namespace bq::app::commands
