/*
 * Checks swap_outbox_projection against a test database: the tests write rows with SQL, swap a
 * table between accounts A and B, then read back the rows and, where it matters, the number parked
 * in cloud_sync_icloud_outbox. The order of swaps matters: going from A to B parks under A, and
 * the later swap from B to A brings that state back.
 */
#include "core/sync/local_state/account_parking.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

// The name must be one listed in kParkedTables, because the search result is dereferenced as it
// is.
const ParkedTable& parked(std::string_view table) {
  return *std::find_if(kParkedTables.begin(), kParkedTables.end(),
                       [&](const ParkedTable& t) { return t.table == table; });
}

class AccountParkingTest : public test_support::LocalStateTest {
 protected:
  // ASSERT_TRUE leaves only this helper, so after a failed swap the calling test still goes on to
  // its next line.
  void swap(std::string_view table, std::string_view from, std::string_view to) {
    auto status = swap_outbox_projection(conn_, parked(table), from, to);
    ASSERT_TRUE(status) << status.error().chain();
  }
  // Ordering by uuid fixes the expected text, and coalesce keeps a NULL time or error from turning
  // the row's whole entry into NULL.
  std::string notes() {
    return text(
               "SELECT group_concat(uuid || '=' || sync_status || '/' || sync_attempt_count || "
               "'/' || coalesce(next_sync_attempt_at, '-') || '/' || coalesce(last_sync_error, "
               "'-'), ' ') FROM (SELECT * FROM notes ORDER BY uuid)")
        .value_or("");
  }
  int64_t outbox(std::string_view account) {
    return integer(fmt::format(
        "SELECT COUNT(*) FROM cloud_sync_icloud_outbox WHERE account_key = '{}'", account));
  }
};

TEST_F(AccountParkingTest, UnsyncedStateTravelsWithItsAccountAndComesBackUnchanged) {
  exec(
      "INSERT INTO notes(uuid, content, created_at, updated_at, deleted_at, sync_status, "
      "sync_attempt_count, next_sync_attempt_at, last_sync_error) VALUES "
      "('clean', 'c', 1, 1, NULL, 'synced', 0, NULL, NULL), "
      "('pending', 'c', 1, 5, NULL, 'failed', 3, 900, 'boom'), "
      "('deleted', 'c', 1, 6, 7, 'pending', 1, NULL, NULL), "
      "('edited', 'c', 1, 8, NULL, 'pending', 2, NULL, NULL)");
  swap("notes", "A", "B");
  EXPECT_EQ(outbox("A"), 3);
  EXPECT_EQ(notes(),
            "clean=synced/0/-/- deleted=synced/0/-/- edited=synced/0/-/- "
            "pending=synced/0/-/-");
  // While on B, one record is edited and one deletion changes its time.
  exec("UPDATE notes SET updated_at = 9, sync_status = 'pending' WHERE uuid = 'edited'");
  // The row was parked with a deletion time of 7, so 10 makes it count as changed and it is not
  // restored. Its status stays 'synced', so it is not parked under B either.
  exec("UPDATE notes SET deleted_at = 10 WHERE uuid = 'deleted'");
  swap("notes", "B", "A");
  EXPECT_EQ(outbox("A"), 0);
  // The one row under B is 'edited', pending at updated_at 9. Its copy under A was taken at 8, so
  // that copy is dropped, while the untouched 'pending' gets back its 3 attempts and its retry
  // time of 900.
  EXPECT_EQ(outbox("B"), 1);
  EXPECT_EQ(notes(),
            "clean=synced/0/-/- deleted=synced/0/-/- edited=synced/0/-/- "
            "pending=failed/3/900/boom");
  // Back to B: the edit made there returns.
  swap("notes", "A", "B");
  // The count is 0, not the 2 once parked under A, because the first swap reset it and the edit on
  // B did not raise it.
  EXPECT_THAT(notes(), ::testing::HasSubstr("edited=pending/0/-/-"));
}

TEST_F(AccountParkingTest, SyncedTablesParkNothingAndCompositeKeysRoundTrip) {
  exec(
      "INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at, "
      "sync_status) VALUES ('t', 'b', 't', 't', 1, 1, 'synced')");
  swap("book_tags", "A", "B");
  EXPECT_EQ(outbox("A"), 0);
  EXPECT_EQ(*text("SELECT sync_status FROM book_tags"), "synced");

  exec(
      "INSERT INTO books(uuid, title) VALUES ('b', 'B');"
      "INSERT INTO cloud_devices(device_uuid, device_name, created_at, updated_at, last_seen_at, "
      "sync_status, locked_at) VALUES ('d', 'D', 1, 1, 1, 'running', 40);"
      "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, updated_at, "
      "sync_status, last_sync_error) VALUES ('b', 'd', 1, 3, 'failed', 'x')");
  swap("book_reading_positions", "A", "B");
  swap("cloud_devices", "A", "B");
  EXPECT_EQ(*text("SELECT sync_status || coalesce(locked_at, '-') FROM cloud_devices"), "synced-");
  swap("book_reading_positions", "B", "A");
  swap("cloud_devices", "B", "A");
  EXPECT_EQ(*text("SELECT sync_status || ' ' || last_sync_error FROM book_reading_positions"),
            "failed x");
  EXPECT_EQ(*text("SELECT sync_status || locked_at FROM cloud_devices"), "running40");
}

TEST_F(AccountParkingTest, AFontWithAStoredFileIsParkedEvenWhenSynced) {
  exec(
      "INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, "
      "file_extension, imported_at, sha256, file_id, cloud_path, created_at, updated_at, "
      "file_sync_status, sync_status, sync_attempt_count) VALUES ('f', 'f', 'f', 'F', 'ttf', 1, "
      "'s', 'id', 'Fonts/f', 1, 1, 'uploaded', 'synced', 0)");
  swap("user_fonts", "A", "B");
  // The swap clears file_id and cloud_path, so a row that holds them has to be parked whatever its
  // sync_status, or their values would be lost.
  EXPECT_EQ(outbox("A"), 1);
  EXPECT_EQ(*text("SELECT file_sync_status || coalesce(cloud_path, '-') || coalesce(file_id, '-') "
                  "FROM user_fonts"),
            "uploaded--");
  swap("user_fonts", "B", "A");
  EXPECT_EQ(*text("SELECT cloud_path || ' ' || file_id FROM user_fonts"), "Fonts/f id");
}

}  // namespace
}  // namespace bq::sync::local_state
