/*
 * Checks against a database what the reader and the home screen get from stored reading positions,
 * and how local statistics become such positions. The fixture makes this device "me" and adds
 * three other devices and four books; each test inserts position rows with chosen read times and
 * compares what comes back. Devices are mostly compared as short strings, with a dash for an
 * absent one. Seeding is run repeatedly, since its count shows whether a place was written again.
 */
#include "core/sync/local_state/device_positions.h"

#include <gmock/gmock.h>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DevicePositionsTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    exec(
        "INSERT INTO cloud_sync_state(key, value) VALUES ('cloud.sync.device_uuid', 'me');"
        "INSERT INTO books(uuid, title) VALUES ('b1', 'One'), ('b2', 'Two'), ('b3', 'Three'), "
        "('b4', 'Four');"
        "INSERT INTO cloud_devices(device_uuid, device_name, created_at, updated_at, "
        "last_seen_at) VALUES ('me', 'Desk', 1, 1, 1), ('pad', 'Pad', 1, 1, 1), "
        "('pad2', 'Pad', 1, 1, 1), ('phone', 'Phone', 1, 1, 1);");
  }
  // Places: "cfi", "label" (a chapter label only) or "none".
  void position(std::string_view book, std::string_view device, int64_t last_read_at,
                int64_t updated_at, std::string_view place = "cfi") {
    // Any word other than cfi or label leaves both columns NULL. The CFI is the same in each row,
    // so tests tell rows apart by device and time.
    exec(fmt::format(
        "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, last_cfi, "
        "last_chapter_label, updated_at) VALUES ('{}', '{}', {}, {}, {}, {})",
        book, device, last_read_at, place == "cfi" ? "'epubcfi(/6/4)'" : "NULL",
        place == "label" ? "'Ch. 2'" : "NULL", updated_at));
  }
  BookReadingPositions load(std::optional<int64_t> local = std::nullopt) {
    auto out = load_book_reading_positions(conn_, "b1", local);
    EXPECT_TRUE(out) << out.error().chain();
    return out.value_or(BookReadingPositions{});
  }
  static std::string device_of(const std::optional<DeviceReadingPosition>& p) {
    return p ? p->device_uuid : "-";
  }
  std::vector<std::string> recent(const std::vector<std::string>& excluded, int64_t limit) {
    auto out = query_recent_cloud_reading_books(conn_, excluded, limit);
    EXPECT_TRUE(out) << out.error().chain();
    std::vector<std::string> rows;
    for (const auto& r : out.value_or(std::vector<RecentCloudReadingBook>{})) {
      rows.push_back(r.book.uuid + "@" + r.position.device_uuid);
    }
    return rows;
  }
};

TEST_F(DevicePositionsTest, ABookReadOnlyHereHasNoRecommendation) {
  position("b1", "me", 50, 50);
  const BookReadingPositions positions = load();
  EXPECT_EQ(device_of(positions.current_device), "me");
  EXPECT_THAT(positions.other_devices, IsEmpty());
  EXPECT_EQ(device_of(positions.latest_other_device), "-");
  EXPECT_EQ(device_of(positions.recommended_other_device), "-");
  EXPECT_FALSE(positions.remote_progress_fresh);
}

TEST_F(DevicePositionsTest, ALaterPlacedPositionElsewhereIsRecommended) {
  struct Case {
    const char* name;
    int64_t pad_read, pad2_read;
    std::string pad_place;
    std::optional<int64_t> local;
    std::string latest, recommended;
  };
  // Read times are measured against 50, this device's stored time: pad at 60 passes it, pad at 50
  // does not. A local time replaces the 50 in both directions: 70 holds back a pad read at 60, and
  // 30 lets one read at 40 through. With both others at 60, pad is the latest but pad2 the
  // recommended one.
  const Case cases[] = {
      {"later with a cfi", 60, 10, "cfi", std::nullopt, "pad", "pad"},
      {"later with only a chapter label", 60, 10, "label", std::nullopt, "pad", "-"},
      {"not later than here", 50, 10, "cfi", std::nullopt, "pad", "-"},
      {"the reader's own time is the bar", 60, 10, "cfi", 70, "pad", "-"},
      {"the reader's own time even when older than the stored one", 40, 10, "cfi", 30, "pad",
       "pad"},
      {"equal times: the later in the list", 60, 60, "cfi", std::nullopt, "pad", "pad2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so the rows of the case before must go first.
    exec("DELETE FROM book_reading_positions");
    position("b1", "me", 50, 50);
    position("b1", "pad", c.pad_read, 90, c.pad_place);
    position("b1", "pad2", c.pad2_read, 80);
    const BookReadingPositions positions = load(c.local);
    EXPECT_EQ(device_of(positions.current_device), "me");
    ASSERT_EQ(positions.other_devices.size(), 2u);
    EXPECT_EQ(positions.other_devices[0].device_name_ordinal, 1u);
    EXPECT_EQ(device_of(positions.latest_other_device), c.latest);
    EXPECT_EQ(device_of(positions.recommended_other_device), c.recommended);
  }
}

TEST_F(DevicePositionsTest, DeletedDevicesAreLeftOutAndUnknownOnesListedWithoutName) {
  exec("UPDATE cloud_devices SET deleted_at = 5 WHERE device_uuid = 'pad'");
  position("b1", "pad", 60, 60);
  // Positions are tied to a device row by a foreign key, so one for an unknown device can be
  // inserted only while enforcement is off. This device has no position here, so there is no bar
  // to pass and ghost is recommended.
  exec("PRAGMA foreign_keys = OFF");
  position("b1", "ghost", 70, 70);
  exec("PRAGMA foreign_keys = ON");
  const BookReadingPositions positions = load();
  ASSERT_EQ(positions.other_devices.size(), 1u);
  EXPECT_EQ(positions.other_devices[0].device_uuid, "ghost");
  EXPECT_FALSE(positions.other_devices[0].device_name);
  EXPECT_FALSE(positions.other_devices[0].device_kind);
  EXPECT_EQ(device_of(positions.recommended_other_device), "ghost");
}

TEST_F(DevicePositionsTest, RecentBooksShowEachBooksNewestPositionFromElsewhere) {
  position("b1", "me", 100, 100);
  position("b1", "pad", 40, 40);
  position("b1", "phone", 50, 45);
  position("b2", "pad", 60, 60);
  position("b2", "phone", 60, 60);  // equal: the greater device uuid wins
  position("b3", "pad", 70, 70);
  position("b4", "pad", 80, 80, "label");
  // b4 has the newest time from elsewhere but a chapter label alone, so it is left out. b1 shows
  // phone at 50, not this device's 100 or pad's 40, and the books come in the order 70, 60, 50.
  EXPECT_THAT(recent({}, 10), ElementsAre("b3@pad", "b2@phone", "b1@phone"));
  // Excluded ids are trimmed, and a blank one excludes nothing.
  EXPECT_THAT(recent({" b3 ", " "}, 10), ElementsAre("b2@phone", "b1@phone"));
  // A limit of 0 is raised to 1 rather than giving an empty list; 200 is accepted too and returns
  // the three books there are.
  EXPECT_THAT(recent({}, 0), ElementsAre("b3@pad"));
  EXPECT_EQ(recent({}, 200).size(), 3u);

  // The hidden mark on b3 is stamped 1, well before its reading at 70, and still keeps it off the
  // list. The finished b2 goes only once the setting is '1'.
  exec("INSERT INTO reading_home_suppressions(book_uuid, hidden_at) VALUES ('b3', 1)");
  exec("INSERT INTO book_stats(book_uuid, finished_at, updated_at) VALUES ('b2', 5, 5)");
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES ('reader.hide_finished_books', '0')");
  EXPECT_THAT(recent({}, 10), ElementsAre("b2@phone", "b1@phone"));
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES ('reader.hide_finished_books', '1')");
  EXPECT_THAT(recent({}, 10), ElementsAre("b1@phone"));
}

TEST_F(DevicePositionsTest, SeedingCopiesTheLocalStatisticsOnce) {
  exec(
      "INSERT INTO book_stats(book_uuid, last_read_at, last_cfi, last_percentage, updated_at) "
      "VALUES ('b1', 10, 'c1', 0.5, 20), ('b2', NULL, NULL, NULL, 20), ('gone', 10, 'c', NULL, "
      "20)");
  // Only b1 yields a row: b2 has no read time and gone is not among the books. The second run
  // finds the same place at the same time and writes nothing.
  EXPECT_EQ(*seed_device_reading_positions(conn_), 1);
  EXPECT_EQ(*seed_device_reading_positions(conn_), 0);
  // The place is of the time it was read, which is the time every device
  // that receives it keeps as read, not the statistics row's later time.
  EXPECT_EQ(*text("SELECT last_cfi || ' ' || source || ' ' || sync_status || ' ' || "
                  "last_read_at || '/' || updated_at FROM book_reading_positions WHERE "
                  "device_uuid = 'me'"),
            "c1 local_stats pending 10/10");
  // The statistics changed without a reading (a length measured): the place
  // is not written again.
  exec("UPDATE book_stats SET updated_at = 40");
  EXPECT_EQ(*seed_device_reading_positions(conn_), 0);
  // A deleted row does not hold seeding back: although the deletion at 30 is later than the
  // reading at 10, the place is written again, live and pending.
  exec("UPDATE book_reading_positions SET deleted_at = 30, sync_status = 'synced'");
  EXPECT_EQ(*seed_device_reading_positions(conn_), 1);
  EXPECT_EQ(*text("SELECT coalesce(deleted_at, '-') || ' ' || sync_status FROM "
                  "book_reading_positions"),
            "- pending");
}

}  // namespace
}  // namespace bq::sync::local_state
