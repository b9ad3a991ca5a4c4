/*
 * Runs apply_book_readable_length against slices with known starting values, then reads the tables
 * back. One test covers the conversion and a repeated call, the other the behaviour inside a
 * transaction that the caller opened.
 */
#include "core/library/reading/readable_length.h"

#include <gtest/gtest.h>

#include "core/library/reading/reading_test_support.h"

namespace bq::library::reading {
namespace {

class ReadableLengthTest : public test_support::ReadingTest {
 protected:
  // Each slice starts with 10 characters, clock 100 and status 'synced', so a change to any of
  // these shows up.
  void slice(std::string_view session, double pending, bool deleted = false) {
    exec(
        "INSERT INTO book_reading_session_slices(uuid, session_uuid, book_uuid, device_uuid, "
        "local_date, started_at, estimated_chars, pending_progress, updated_at, deleted_at, "
        "sync_status) VALUES('" +
        std::string(session) + ":2026-03-01', '" + std::string(session) +
        "', 'a', 'dev', '2026-03-01', 5, 10, " + std::to_string(pending) + ", 100, " +
        (deleted ? "7" : "NULL") + ", 'synced')");
  }
};

TEST_F(ReadableLengthTest, TurnsPendingFractionsIntoCharacters) {
  add_book("a");
  slice("s1", 0.25);
  slice("s2", 0.5, /*deleted=*/true);
  auto changed = apply_book_readable_length(conn_, "a", 1000, 50);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_TRUE(*changed);
  // 10 + 0.25 * 1000 gives 260, and the clock moves from 100 to 101.
  EXPECT_EQ(text("SELECT estimated_chars || '|' || pending_progress || '|' || updated_at || '|' "
                 "|| sync_status FROM book_reading_session_slices WHERE session_uuid = 's1'"),
            "260|0.0|101|pending");
  // The deleted slice keeps its 0.5, read here as the integer 5 after scaling by ten.
  EXPECT_EQ(integer("SELECT CAST(pending_progress * 10 AS INTEGER) FROM "
                    "book_reading_session_slices WHERE session_uuid = 's2'"),
            5);
  EXPECT_EQ(integer("SELECT total_readable_chars FROM book_stats"), 1000);
  EXPECT_EQ(integer("SELECT total_estimated_chars FROM book_stats"), 260);
  EXPECT_EQ(integer("SELECT estimated_chars FROM book_reading_daily_stats"), 260);

  // The fractions are spent: the second call changes no slice.
  EXPECT_FALSE(*apply_book_readable_length(conn_, "a", 1000, 60));
  EXPECT_EQ(apply_book_readable_length(conn_, "nope", 1, 60).error().display(), "book not found");
  // The failed call must not leave its own transaction open.
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(ReadableLengthTest, RunsInsideTheCallersTransaction) {
  add_book("a");
  slice("s1", 0.25);
  exec("BEGIN");
  // A length of 0 adds no characters, yet the fraction is spent, so the slice still counts as
  // changed.
  EXPECT_TRUE(*apply_book_readable_length(conn_, "a", 0, 50));
  EXPECT_TRUE(conn_.in_transaction());
  exec("ROLLBACK");
  // The stored length disappears with the caller's rollback, which proves that the call did not
  // commit.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_stats"), 0);
}

}  // namespace
}  // namespace bq::library::reading
