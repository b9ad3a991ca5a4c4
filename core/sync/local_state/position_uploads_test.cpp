/*
 * Checks how reading position uploads are queued, claimed, completed and collapsed, using rows
 * written straight into the database. The single-connection tests share a fixture that loads a
 * small library and offers helpers to add queue rows and read their states. The race test loads
 * the same library and lets two more connections claim at once. Times are small fixed numbers
 * passed in as now, so whether a row is due does not depend on the clock.
 */
#include "core/sync/local_state/position_uploads.h"

#include <gmock/gmock.h>

#include <barrier>
#include <thread>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

// Fills in the two key fields only, since a claim reads nothing else of a position.
domain::CloudReadingPositionEntry position(std::string book, std::string device) {
  domain::CloudReadingPositionEntry p;
  p.book_uuid = std::move(book);
  p.device_uuid = std::move(device);
  return p;
}

// Books b1 and b2 may be uploaded, while 'local' is listed as local-only and must not get a queue
// row.
constexpr std::string_view kLibrary =
    "INSERT INTO books(uuid, title) VALUES ('b1', 'One'), ('b2', 'Two'), ('local', 'L');"
    "INSERT INTO local_only_books VALUES ('local');"
    "INSERT INTO cloud_devices(device_uuid, device_name, created_at, updated_at, last_seen_at) "
    "VALUES ('d', 'Desk', 1, 1, 1);";

class PositionUploadsTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    exec(kLibrary);
  }
  // Writes the row directly instead of queueing it, so that a test can set up states such as
  // 'blocked' or two active rows for one key. The book_uuid is 'b1' whatever the key says; the
  // code under test finds rows by entity_uuid.
  void queue_row(std::string_view uuid, std::string_view key, std::string_view status,
                 int64_t updated_at, int64_t attempts = 0) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
        "direction, status, priority, attempt_count, created_at, updated_at) VALUES ('{}', "
        "'reading_position', '{}', 'b1', 'upsert', 'upload', '{}', 5, {}, 1, {})",
        uuid, key, status, attempts, updated_at));
  }
  // Gives the whole queue as one string of uuid=status pairs. The inner query sorts by uuid, so
  // the expected text does not depend on the order of insertion.
  std::string statuses() {
    return text(
               "SELECT group_concat(uuid || '=' || status, ' ') FROM (SELECT * FROM "
               "cloud_sync_queue ORDER BY uuid)")
        .value_or("");
  }
};

// Of the three positions only b1 is claimed: it has no row, so one is queued and taken at once.
// The local-only book gets none, and the row of b2 rests until 500 while the claim runs at 100.
TEST_F(PositionUploadsTest, ClaimQueuesMissingRowsAndTakesOnlyDueOnes) {
  // This 1 is the fallback for a key without an active row; the same check after the claim reads
  // the 1 that the claim counted.
  EXPECT_EQ(*reading_position_queue_attempt_count(conn_, "b1:d"), 1);
  queue_row("resting", "b2:d", "failed", 5);
  // The update needs no condition because 'resting' is the only row so far.
  exec("UPDATE cloud_sync_queue SET next_attempt_at = 500");
  EXPECT_EQ(*claim_reading_position_queue_items(
                conn_, {position("b1", "d"), position("local", "d"), position("b2", "d")}, 100),
            1);
  EXPECT_EQ(*text("SELECT status || ' ' || attempt_count || ' ' || locked_at FROM "
                  "cloud_sync_queue WHERE entity_uuid = 'b1:d'"),
            "running 1 100");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_uuid LIKE 'local%'"), 0);
  EXPECT_EQ(*text("SELECT status FROM cloud_sync_queue WHERE uuid = 'resting'"), "failed");
  EXPECT_EQ(*reading_position_queue_attempt_count(conn_, "b1:d"), 1);
  // A row another push holds is not taken again.
  EXPECT_EQ(*claim_reading_position_queue_items(conn_, {position("b1", "d")}, 101), 0);
}

TEST_F(PositionUploadsTest, RowsOfSyncedOrVanishedPositionsAreCompletedAndDuplicatesCollapsed) {
  exec(
      "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, updated_at, "
      "sync_status) VALUES ('b1', 'd', 5, 5, 'synced'), ('b2', 'd', 5, 5, 'pending')");
  queue_row("synced", "b1:d", "failed", 1);
  queue_row("pending", "b2:d", "queued", 1);
  // Neither 'gone' key has a book. The queued row is completed as an orphan, while the blocked one
  // keeps its status because it is not active.
  queue_row("orphan", "gone:d", "queued", 1);
  queue_row("blocked", "gone:x", "blocked", 1);
  EXPECT_EQ(*complete_synced_reading_position_items(conn_, 50), 1);
  EXPECT_EQ(*complete_orphaned_reading_position_items(conn_, 50), 1);
  EXPECT_EQ(statuses(), "blocked=blocked orphan=done pending=queued synced=done");

  // This gives b2:d two active rows. The one updated at 9 stays with its 2 attempts, and the one
  // updated at 1 becomes done.
  queue_row("newer", "b2:d", "failed", 9, 2);
  EXPECT_EQ(*collapse_duplicate_reading_position_items(conn_, 60), 1);
  EXPECT_EQ(statuses(), "blocked=blocked newer=failed orphan=done pending=done synced=done");
  EXPECT_EQ(*reading_position_queue_attempt_count(conn_, "b2:d"), 2);
}

// The expected value is the base part of the same stored row, so the conversion must neither
// change nor fill in a field that the comparison covers.
TEST_F(PositionUploadsTest, AStoredPositionCopiesIntoItsExchangeRecord) {
  db::BookReadingPosition stored;
  stored.book_uuid = "b1";
  stored.device_uuid = "d";
  stored.last_cfi = "epubcfi(/6/2)";
  stored.last_percentage = 0.25;
  stored.updated_at = 9;
  stored.device_name = "Desk";
  stored.sync_status = "pending";
  const domain::CloudReadingPositionEntry record = reading_position_to_sync_record(stored);
  EXPECT_EQ(record, static_cast<const domain::CloudReadingPositionEntry&>(stored));
}

class PositionClaimRaceTest : public test_support::FileDatabaseTest {};

// Two pushes on their own connections claim the same positions at once;
// each row is claimed by one of them only.
TEST_F(PositionClaimRaceTest, RacingClaimsTakeEachRowOnce) {
  exec(kLibrary);
  db::Connection first = open();
  db::Connection second = open();
  const std::vector<domain::CloudReadingPositionEntry> positions = {position("b1", "d"),
                                                                    position("b2", "d")};
  // The threads interleave differently from run to run, so the race is repeated many times. Each
  // round starts from an empty queue, which makes the queueing of missing rows part of the race as
  // well.
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(conn_.exec("DELETE FROM cloud_sync_queue"));
    // Holds each thread until the other has arrived, so that the two claims start close together.
    std::barrier start(2);
    // Both results start as errors, so a claim that never stored its result fails the checks
    // below.
    Result<int64_t> a = fail("not run"), b = fail("not run");
    std::thread ta([&] {
      start.arrive_and_wait();
      a = claim_reading_position_queue_items(first, positions, 10);
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      b = claim_reading_position_queue_items(second, positions, 10);
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(a) << a.error().chain();
    ASSERT_TRUE(b) << b.error().chain();
    // However the two rows are split (2 and 0, 1 and 1, or 0 and 2), the sum is 2. A row taken
    // twice would raise the sum, and its attempt count would no longer be 1.
    EXPECT_EQ(*a + *b, 2) << "round " << round;
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE status = 'running' AND "
                      "attempt_count = 1"),
              2);
  }
}

}  // namespace
}  // namespace bq::sync::local_state
