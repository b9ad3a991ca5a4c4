/*
 * Checks parking, back-off and due selection against a real database connection from the shared
 * fixture. Rows go in through park, time is passed in as plain numbers, and results are read back
 * either with SQL or through due_types. The cases cover blank keys, parking the same entity again,
 * the growing delays, and rows held until their book or parent exists.
 */
#include "core/sync/apply/deferred_records.h"

#include <gtest/gtest.h>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::apply {
namespace {

class DeferredRecordsTest : public local_state::test_support::LocalStateTest {
 protected:
  // The defaults describe a structured bookmark that waits for book b1, so a case spells out only
  // what differs. Pass nullopt as the book for a row that should be due without a books row.
  Status park(std::string_view uuid, int64_t version, std::string_view payload, int64_t now,
              std::optional<std::string_view> book = "b1",
              std::optional<ParkedRecordParent> parent = std::nullopt,
              std::string_view scope = "structured", std::string_view type = "bookmark") {
    return park_remote_record(
        conn_, ParkedRemoteRecord{scope, type, uuid, book, std::move(parent), version, payload},
        now);
  }
  int64_t rows() { return integer("SELECT COUNT(*) FROM cloud_sync_deferred_remote_records"); }
  // The payload serves as a label here: a row parked as book_folder with payload "folder" shows up
  // as "book_folder:folder", which keeps the expected order readable.
  std::vector<std::string> due_types(int64_t now) {
    auto due = select_due_deferred_records(conn_, now);
    EXPECT_TRUE(due);
    std::vector<std::string> out;
    for (const auto& row : *due) out.push_back(row.entity_type + ":" + row.payload_json);
    return out;
  }
};

TEST_F(DeferredRecordsTest, BlankKeysWriteNothingAndBlankPartsAreStoredAsNull) {
  // Each of these three calls blanks one part of the key: entity uuid, scope, then type. Parking
  // reports success although it writes nothing, so callers cannot learn from the status whether a
  // row exists.
  ASSERT_TRUE(park("   ", 1, "{}", 10));
  ASSERT_TRUE(park("k", 1, "{}", 10, "b1", std::nullopt, " ", "bookmark"));
  ASSERT_TRUE(park("k", 1, "{}", 10, "b1", std::nullopt, "structured", "\t"));
  EXPECT_EQ(rows(), 0);

  // The padded key parts are stored trimmed, which is why a later lookup by key must trim as well.
  // The blank book and the blank parent type become NULL, while the parent uuid survives on its
  // own.
  ASSERT_TRUE(park(" m1 ", 1, "{}", 10, "  ", ParkedRecordParent{" ", " f1 "}, " structured ",
                   "book_folder_membership"));
  EXPECT_EQ(*text("SELECT scope || '|' || entity_type || '|' || entity_uuid || '|' || "
                  "ifnull(book_uuid, 'NULL') || '|' || ifnull(parent_entity_type, 'NULL') || "
                  "'|' || parent_entity_uuid FROM cloud_sync_deferred_remote_records"),
            "structured|book_folder_membership|m1|NULL|NULL|f1");
}

TEST_F(DeferredRecordsTest, ReparkingKeepsBackOffUnlessTheVersionIsNewer) {
  struct Case {
    const char* name;
    int64_t version;
    const char* expected;  // version|payload|attempts|next|error|book|created|updated
  };
  // The same version takes the new payload but keeps its three failures; only a newer one clears
  // them. An older version leaves version and payload alone, yet the book and updated_at still
  // change in all three cases.
  const Case cases[] = {
      {"same version", 10, "10|second|3|500|boom|b2|100|200"},
      {"newer version", 11, "11|second|0|NULL|NULL|b2|100|200"},
      {"older version", 9, "10|first|3|500|boom|b2|100|200"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM cloud_sync_deferred_remote_records");
    ASSERT_TRUE(park("bm1", 10, "first", 100));
    exec(
        "UPDATE cloud_sync_deferred_remote_records SET attempt_count = 3, next_attempt_at = 500, "
        "last_error = 'boom'");
    // The row uuid is remembered to show that parking again updates the row in place, since replay
    // marks and deletes rows by this uuid.
    const std::string uuid = *text("SELECT uuid FROM cloud_sync_deferred_remote_records");
    ASSERT_TRUE(park("bm1", c.version, "second", 200, "b2"));
    EXPECT_EQ(rows(), 1) << c.name;
    EXPECT_EQ(*text("SELECT uuid FROM cloud_sync_deferred_remote_records"), uuid) << c.name;
    EXPECT_EQ(*text("SELECT remote_version || '|' || payload_json || '|' || attempt_count || '|' "
                    "|| ifnull(next_attempt_at, 'NULL') || '|' || ifnull(last_error, 'NULL') || "
                    "'|' || book_uuid || '|' || created_at || '|' || updated_at "
                    "FROM cloud_sync_deferred_remote_records"),
              c.expected)
        << c.name;
  }
}

TEST_F(DeferredRecordsTest, FailedReplaysBackOffAndBecomeDueAgain) {
  // No book is named, so only the back-off decides whether this row is due.
  ASSERT_TRUE(park("bm1", 1, "{}", 0, std::nullopt));
  const std::string uuid = *text("SELECT uuid FROM cloud_sync_deferred_remote_records");
  const int64_t expected_delays[] = {5, 15, 30, 60, 300, 900, 900};
  int64_t now = 1000;
  // Each round fails the row at the moment it falls due. The first fails at 1000, is absent at
  // 1004 and is due again at 1005; the last 900 is repeated to show that the delay stops growing.
  for (int64_t delay : expected_delays) {
    ASSERT_EQ(due_types(now).size(), 1u);
    ASSERT_TRUE(record_deferred_replay_failure(conn_, uuid, "replay failed", now));
    EXPECT_EQ(integer("SELECT next_attempt_at FROM cloud_sync_deferred_remote_records"),
              now + delay);
    EXPECT_TRUE(due_types(now + delay - 1).empty()) << "not due before its time";
    now += delay;
  }
  EXPECT_EQ(integer("SELECT attempt_count FROM cloud_sync_deferred_remote_records"), 7);
  EXPECT_EQ(*text("SELECT last_error FROM cloud_sync_deferred_remote_records"), "replay failed");

  ASSERT_TRUE(delete_deferred_record(conn_, uuid));
  auto gone = record_deferred_replay_failure(conn_, uuid, "x", now);
  EXPECT_FALSE(gone);
}

TEST_F(DeferredRecordsTest, RowsAreDueOnlyOnceTheirParentIsHereAndParentsComeFirst) {
  ASSERT_TRUE(park("bm1", 5, "bookmark", 1, "b1"));
  ASSERT_TRUE(park("blk1", 5, "block", 1, std::nullopt, ParkedRecordParent{"note", "n1"}, "notes",
                   "note_block"));
  ASSERT_TRUE(park("m1", 5, "membership", 1, "b1", ParkedRecordParent{"book_folder", "f1"},
                   "structured", "book_folder_membership"));
  ASSERT_TRUE(park("f1", 5, "folder", 1, std::nullopt, std::nullopt, "structured", "book_folder"));
  ASSERT_TRUE(park("x1", 5, "odd", 1, std::nullopt, ParkedRecordParent{"shelf", "s1"}));
  // Only the folder depends on nothing. The bookmark lacks its book, the block its note and the
  // membership its folder.
  EXPECT_EQ(due_types(10), (std::vector<std::string>{"book_folder:folder"}));

  exec(
      "INSERT INTO books(uuid, title) VALUES ('b1', 'B');"
      "INSERT INTO notes(uuid, content, created_at, updated_at) VALUES ('n1', '', 1, 1);"
      "INSERT INTO book_folders(uuid, name, created_at, updated_at, deleted_at) "
      "VALUES ('f1', 'F', 1, 1, 5)");
  // A folder that is here, even deleted (its deletion settles them), makes
  // its memberships due; a parent of an unknown kind never comes.
  EXPECT_EQ(due_types(10),
            (std::vector<std::string>{"book_folder:folder", "bookmark:bookmark",
                                      "book_folder_membership:membership", "note_block:block"}));
}

}  // namespace
}  // namespace bq::sync::apply
