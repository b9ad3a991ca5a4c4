/*
 * Exercises the position functions against the fixture's database, both directly and through
 * save_book_reading_location, which writes this device's own row. The table-driven tests run all
 * their cases in one database, so each loop first deletes the rows its cases depend on. Times are
 * passed in as plain integers, so every expected clock can be worked out from the case itself.
 */
#include "core/library/reading/reading_positions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/library/reading/book_reading_state.h"
#include "core/library/reading/reading_test_support.h"
#include "core/sync/local_state/state_store.h"

namespace bq::library::reading {
namespace {

// Each test starts with book b1 and three registered devices. The peer device supplies the name
// and kind expected on merged positions, while d1 and d2 own the rows of the listing test.
class ReadingPositionsTest : public test_support::ReadingTest {
 protected:
  void SetUp() override {
    ReadingTest::SetUp();
    add_book("b1");
    exec(
        "INSERT INTO cloud_devices(device_uuid, device_name, platform, model, created_at, "
        "updated_at, last_seen_at) VALUES('peer', 'Reading tab', 'android', 'Galaxy Tab S9', 1, "
        "1, 1), ('d1', 'One', 'linux', NULL, 1, 1, 1), ('d2', 'Two', 'ios', NULL, 1, 1, 1)");
  }
  // Sets both settings that name the account. INSERT OR REPLACE lets a loop call it again with
  // other values. The arguments are pasted into the SQL, so they must not contain a single quote.
  void provider(const char* preset, const char* account) {
    exec(std::string("INSERT OR REPLACE INTO settings(key, value) VALUES "
                     "('cloud.sync.provider_preset', '") +
         preset + "'), ('cloud.sync.provider_account_id', '" + account + "')");
  }
  // Inserts a row directly, without the merge rules or the upload queue. `deleted_at` is pasted as
  // bare SQL, so "NULL" gives a null and "12" a number, whereas `status` is put in quotes.
  void position(const char* book, const char* device, int64_t updated_at,
                const char* deleted_at = "NULL", const char* status = "pending") {
    exec(std::string("INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, "
                     "last_percentage, updated_at, deleted_at, sync_status) VALUES('") +
         book + "', '" + device + "', 1, 0.5, " + std::to_string(updated_at) + ", " + deleted_at +
         ", '" + status + "')");
  }
  // A position of b1 as the peer would send it. Its percentage of 1.5 is out of range, and the
  // merge test expects it to be stored as 1.0.
  domain::CloudReadingPositionEntry entry(int64_t updated_at,
                                          std::optional<int64_t> deleted_at = std::nullopt) {
    domain::CloudReadingPositionEntry e;
    e.book_uuid = "b1";
    e.device_uuid = "peer";
    e.last_cfi = "epubcfi(/6/4)";
    e.last_percentage = 1.5;
    e.updated_at = updated_at;
    e.deleted_at = deleted_at;
    return e;
  }
};

// A position needs both a provider and an account that is not blank: two spaces count as no
// account. A local-only book still gets its position row, but no upload is queued for it.
TEST_F(ReadingPositionsTest, LocationsWriteAPositionOnlyThroughAnAccount) {
  struct Case {
    const char* preset;
    const char* account;
    bool local_only;
    int64_t positions;
    int64_t queued;
  };
  const Case cases[] = {
      {"", "", false, 0, 0},
      {"google_drive", "", false, 0, 0},
      {"google_drive", "  ", false, 0, 0},
      {"google_drive", "me@example.org", false, 1, 1},
      {"google_drive", "me@example.org", true, 1, 0},
  };
  int64_t at = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + "/" + c.account + (c.local_only ? "/local" : ""));
    exec(
        "DELETE FROM book_reading_positions; DELETE FROM cloud_sync_queue; "
        "DELETE FROM local_only_books");
    provider(c.preset, c.account);
    if (c.local_only) exec("INSERT INTO local_only_books(book_uuid) VALUES('b1')");
    BookReadingLocation location;
    location.cfi = "epubcfi(/6/2)";
    location.percentage = 0.4;
    // The pre-increment gives the five cases the times 101 to 105, so each save is later than the
    // one before.
    auto stats = save_book_reading_location(conn_, "b1", location, true, ++at);
    ASSERT_TRUE(stats) << stats.error().chain();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM book_reading_positions"), c.positions);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_type = "
                      "'reading_position' AND direction = 'upload'"),
              c.queued);
    // Without an account there is no row to read back, and the checks below would fail for the
    // wrong reason.
    if (c.positions == 0) continue;
    EXPECT_EQ(text("SELECT last_cfi FROM book_reading_positions"), "epubcfi(/6/2)");
    EXPECT_EQ(text("SELECT sync_status FROM book_reading_positions"), "pending");
    const std::string device = text("SELECT device_uuid FROM book_reading_positions");
    auto read = get_book_reading_position(conn_, "b1", device);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->device_name, "This device");
    EXPECT_EQ((*read)->device_kind, "laptop");
    EXPECT_EQ((*read)->last_percentage, 0.4);
  }
}

// A place read points to this device's row: a device with none, or with a
// removed one, gets the stand-in until the sync run registers it; a device
// registered already keeps its row as it is, where the stand-in renamed it
// and the next run sent the row again.
TEST_F(ReadingPositionsTest, APlaceReadKeepsThisDevicesRegistration) {
  provider("webdav", "reader@dav");
  // The identity is fixed before the loop, because each case needs this device's uuid to delete or
  // insert its registration.
  const auto device = sync::local_state::ensure_device_identity(conn_);
  ASSERT_TRUE(device) << device.error().chain();
  struct Case {
    const char* name;
    const char* row;
    const char* shown;
  };
  const Case cases[] = {
      {"no row", "", "This device|linux|500|pending|"},
      {"registered",
       "INSERT INTO cloud_devices(device_uuid, device_name, platform, model, "
       "created_at, updated_at, last_seen_at, sync_status) VALUES(?, 'Desk', "
       "'linux', 'PC', 10, 10, 10, 'synced')",
       "Desk|linux|10|synced|"},
      {"removed",
       "INSERT INTO cloud_devices(device_uuid, device_name, platform, model, "
       "created_at, updated_at, last_seen_at, deleted_at, sync_status) VALUES(?, "
       "'Desk', 'linux', 'PC', 10, 10, 10, 20, 'synced')",
       "This device|linux|500|pending|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM book_reading_positions; DELETE FROM cloud_devices WHERE device_uuid = '" +
         *device + "'");
    // An empty `row` stands for a device with no registration, so nothing is inserted.
    if (*c.row) {
      // The question mark is replaced in the text, not bound as a parameter. Every non-empty `row`
      // must contain one, since replacing at a position that was not found throws.
      std::string sql = c.row;
      sql.replace(sql.find('?'), 1, "'" + *device + "'");
      exec(sql);
    }
    BookReadingLocation location;
    location.cfi = "epubcfi(/6/2)";
    location.percentage = 0.4;
    auto stats = save_book_reading_location(conn_, "b1", location, true, 500);
    ASSERT_TRUE(stats) << stats.error().chain();
    // The row is compared as one joined string. In SQL, joining with a null gives null, so
    // deleted_at goes through coalesce; an empty last part means not deleted. The save at 500
    // shows as updated_at 500 in the two rewritten rows, while the registered one keeps 10.
    EXPECT_EQ(text("SELECT device_name || '|' || platform || '|' || updated_at || '|' || "
                   "sync_status || '|' || coalesce(deleted_at, '') FROM cloud_devices WHERE "
                   "device_uuid = '" +
                   *device + "'"),
              c.shown);
    EXPECT_EQ(text("SELECT device_uuid FROM book_reading_positions"), *device);
  }
}

// The local clock is the later of change and deletion. A local row changed at 20 and deleted at 40
// has clock 40, so a peer entry of 45 revives it and one of 30 is refused. On a tie, 50 against
// 50, the peer's entry is written.
TEST_F(ReadingPositionsTest, PeerPositionsApplyByTheirClock) {
  struct Case {
    const char* name;
    std::optional<int64_t> local_updated;
    std::optional<int64_t> local_deleted;
    int64_t remote_updated;
    std::optional<int64_t> remote_deleted;
    bool applied;
  };
  const Case cases[] = {
      {"same clock", 50, std::nullopt, 50, std::nullopt, true},
      {"one second older", 50, std::nullopt, 49, std::nullopt, false},
      {"deleted, not here", std::nullopt, std::nullopt, 10, 60, false},
      {"live entry revives an older deletion", 20, 40, 45, std::nullopt, true},
      {"local deletion is newer", 20, 40, 30, std::nullopt, false},
      {"new here", std::nullopt, std::nullopt, 70, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM book_reading_positions");
    // Cases without a local time leave the table empty, which is how a position this device never
    // had is set up.
    if (c.local_updated) {
      // The temporary string behind c_str() lives until the end of this whole statement, so the
      // pointer is still valid inside position().
      position("b1", "peer", *c.local_updated,
               c.local_deleted ? std::to_string(*c.local_deleted).c_str() : "NULL");
    }
    auto applied =
        apply_remote_reading_position(conn_, entry(c.remote_updated, c.remote_deleted), 900);
    ASSERT_TRUE(applied) << applied.error().chain();
    EXPECT_EQ(*applied, c.applied);
    if (!c.applied) continue;
    auto row = get_book_reading_position(conn_, "b1", "peer");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->updated_at, c.remote_updated);
    // entry() sets no read time of its own; the stored one is expected to equal the entry's
    // updated_at.
    EXPECT_EQ((*row)->last_read_at, c.remote_updated);
    EXPECT_EQ((*row)->last_percentage, 1.0);
    EXPECT_EQ((*row)->deleted_at, c.remote_deleted);
    EXPECT_EQ((*row)->sync_status, "synced");
    EXPECT_EQ((*row)->last_synced_at, 900);
    EXPECT_EQ((*row)->device_name, "Reading tab");
    EXPECT_EQ((*row)->device_kind, "tablet");
  }
}

// This device's place read after its clock was set back an hour is newer
// than the place before it: the earlier place, coming back from the
// account, does not replace it. Within one second the clock is the same.
TEST_F(ReadingPositionsTest, APlaceReadAfterTheClockWentBackStaysTheNewest) {
  provider("webdav", "reader@dav");
  struct Case {
    const char* name;
    int64_t second_at;
    int64_t expected_clock;
  };
  // The clock never falls behind the earlier place. A second read at 6400 after one at 10000 gets
  // 10001, one at 10000 keeps 10000, and one at 10005 gets 10005.
  const Case cases[] = {
      {"clock set back an hour", 10000 - 3600, 10001},
      {"the same second", 10000, 10000},
      {"later", 10005, 10005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM book_reading_positions");
    BookReadingLocation first;
    first.cfi = "epubcfi(/6/2)";
    first.percentage = 0.2;
    ASSERT_TRUE(save_book_reading_location(conn_, "b1", first, false, 10000));
    const std::string device = text("SELECT device_uuid FROM book_reading_positions");
    BookReadingLocation second;
    second.cfi = "epubcfi(/6/8)";
    second.percentage = 0.6;
    ASSERT_TRUE(save_book_reading_location(conn_, "b1", second, false, c.second_at));
    // The returning entry must be older than the local row, because a tie would let it through.
    // Where the local clock stays at 10000 it is therefore sent as 9999, otherwise as 10000.
    auto back = entry(c.expected_clock == 10000 ? 9999 : 10000);
    back.device_uuid = device;
    back.last_cfi = "epubcfi(/6/2)";
    back.last_percentage = 0.2;
    auto applied = apply_remote_reading_position(conn_, back, 10010);
    ASSERT_TRUE(applied) << applied.error().chain();
    EXPECT_FALSE(*applied);
    auto row = get_book_reading_position(conn_, "b1", device);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->last_cfi, "epubcfi(/6/8)");
    EXPECT_EQ((*row)->updated_at, c.expected_clock);
    // Only updated_at is moved forward. The read time stays the one passed in, 6400 in the first
    // case, although updated_at is 10001.
    EXPECT_EQ((*row)->last_read_at, c.second_at);
    EXPECT_EQ((*row)->sync_status, "pending");
  }
}

// The four rows cover a pending position, a deleted one, a failed one and a synced one. Ordered by
// change they come out as b1:d2, b2:d1, b1:d1, and the synced b2:d2 is not listed.
TEST_F(ReadingPositionsTest, SyncableListSkipsWaitingRetriesAndHoldsItsLimit) {
  add_book("b2");
  position("b1", "d1", 30);
  position("b1", "d2", 10, "12");
  position("b2", "d1", 20, "NULL", "failed");
  position("b2", "d2", 5, "NULL", "synced");
  // The entity_uuid 'b2:d1' ties this queued retry to the failed position. It is due at 500, so
  // the position is left out at 499 and listed at 500.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
      "direction, status, next_attempt_at, created_at, updated_at) VALUES('q', "
      "'reading_position', 'b2:d1', 'b2', 'upsert', 'upload', 'failed', 500, 1, 1)");
  const auto listed = [&](int64_t limit, int64_t now) {
    std::vector<std::string> out;
    auto entries = list_syncable_reading_positions(conn_, limit, now);
    EXPECT_TRUE(entries) << entries.error().chain();
    // EXPECT does not stop the lambda, and ASSERT cannot be used in a function that returns a
    // value, so this return keeps a failed result from being dereferenced.
    if (!entries) return out;
    for (const auto& e : *entries) {
      out.push_back(e.book_uuid + ":" + e.device_uuid);
    }
    return out;
  };
  EXPECT_EQ(listed(10, 100), (std::vector<std::string>{"b1:d2", "b1:d1"}));
  EXPECT_EQ(listed(10, 499), (std::vector<std::string>{"b1:d2", "b1:d1"}));
  EXPECT_EQ(listed(10, 500), (std::vector<std::string>{"b1:d2", "b2:d1", "b1:d1"}));
  // Limits of 0 and -5 are both raised to 1, so one entry is returned although three are due.
  EXPECT_EQ(listed(0, 501).size(), 1u);
  EXPECT_EQ(listed(-5, 501).size(), 1u);

  ASSERT_TRUE(mark_reading_position_sync_failed(conn_, "b1", "d1", "offline"));
  // No position belongs to this device, and the call must still succeed.
  ASSERT_TRUE(mark_reading_position_sync_failed(conn_, "b1", "nobody", "offline"));
  auto failed = get_book_reading_position(conn_, "b1", "d1");
  ASSERT_TRUE(failed && *failed);
  EXPECT_EQ((*failed)->sync_status, "failed");
  EXPECT_EQ((*failed)->last_sync_error, "offline");
}

}  // namespace
}  // namespace bq::library::reading
