/*
 * Checks what a book's deletion leaves in the sync tables, using a real library database and
 * comparing the queue with expected text. Local deletions go through queue_book_deletion_for_sync,
 * account tombstones through clear_book_cloud_records, and rows of an older shape through the
 * schema's data migration. The expected strings fix the payload that the claiming step later
 * reads, so a change of key order, status or priority shows up here.
 */
#include "core/library/books/book_cloud_records.h"

#include <gtest/gtest.h>

#include "core/db/schema.h"
#include "core/library/books/books_test_support.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/sync_queue.h"

namespace bq::library::books {
namespace {

// Starts each test with two books and one uploaded file of b1. The uuid b10 begins with b1 on
// purpose, so that matching by bare prefix would catch the wrong book's rows.
class BookCloudRecordsTest : public test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    add_book("b1", "One", 1);
    add_book("b10", "Ten", 1);
    exec(
        "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, file_id, cloud_path, status, "
        "updated_at) VALUES ('f1', 'b1', 'x', ' cloud://objects/abc?version=3 ', "
        "'cloud://objects/abc', 'uploaded', 1)");
  }
  // Stores b1 as the row's book_uuid whatever key is passed, so a row keyed b10:bm differs from
  // b1's rows in its entity key alone. Priority is left to the column's default, which the
  // expected rows show as 0.
  void queue(std::string_view uuid, std::string_view type, std::string_view key,
             std::string_view operation, std::string_view direction, std::string_view status) {
    auto stmt = conn_.prepare(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
        "direction, status, created_at, updated_at) VALUES (?1, ?2, ?3, 'b1', ?4, ?5, ?6, 1, 1)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(uuid, type, key, operation, direction, status);
    ASSERT_TRUE(stmt->run());
  }
  // Flattens the queue to one string, with rows sorted by type, key and status so that insertion
  // order does not matter. An empty queue makes group_concat return NULL, which becomes an empty
  // string.
  std::string queue_rows() {
    return opt_text(
               "SELECT group_concat(entity_type || '|' || entity_uuid || '|' || operation || "
               "'|' || direction || '|' || status || '|' || priority, ' ') FROM "
               "(SELECT * FROM cloud_sync_queue ORDER BY entity_type, entity_uuid, status)")
        .value_or("");
  }
};

TEST_F(BookCloudRecordsTest, ADeletedBooksCoverObjectsGoWithItsRemoteDelete) {
  exec(
      "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', "
      "'\"webdav\"')");
  const std::string sha(64, 'a');
  const std::string path = "Brindlequay/v3/objects/covers/b1/" + sha;
  const std::string cover =
      R"({"version":2,"mode":"image","source":"manual","object":{"sha256":")" + sha +
      R"(","mime":"image/png","size_bytes":9,"cloud_path":")" + path + R"("}})";
  // The same JSON is bound as published and as submitted, so both columns name one cover path, and
  // the payload below must list it once.
  auto stmt = conn_.prepare(
      "INSERT INTO cloud_book_cover_receipts(account_key, book_uuid, published_json, "
      "submitted_json) VALUES('webdav:device-account', 'b1', ?1, ?1)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(cover);
  ASSERT_TRUE(stmt->run());
  ASSERT_TRUE(queue_book_deletion_for_sync(conn_, "b1", 50));
  // The book file's object comes first and the cover path after it, because covers are appended to
  // an entry that already holds the files.
  EXPECT_EQ(opt_text("SELECT json_extract(payload_json, '$.cloud_object_ids') FROM "
                     "cloud_sync_queue WHERE entity_uuid='b1' AND direction='remote_delete'"),
            R"(["cloud://objects/abc",")" + path + R"("])");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_book_cover_receipts"), 0);
}

TEST_F(BookCloudRecordsTest, ALocalDeletionIsQueuedInTheShapeTheClaimTakes) {
  queue("q1", "book_tag", "b1:t1", "upsert", "upload", "queued");
  queue("q2", "highlight", "b1:h1", "upsert", "upload", "failed");
  queue("q3", "reading_position", "b1:d1", "upsert", "upload", "done");
  queue("q4", "bookmark", "b10:bm", "upsert", "upload", "queued");
  queue("q5", "note", "b1:n", "upsert", "upload", "queued");
  // The 7 given here returns as the version under held_annotations, so the payload has to be built
  // while the highlight row still exists.
  add_highlight("h1", "b1", "r1", 7);
  ASSERT_TRUE(queue_book_deletion_for_sync(conn_, "b1", 50));

  // Every book-owned row goes in any status; another book whose uuid merely
  // starts with this one keeps its work, and so do other kinds. The
  // deletion keeps its time and the versions of the book's highlights and
  // bookmarks it removes.
  EXPECT_EQ(
      queue_rows(),
      "bookmark|b10:bm|upsert|upload|queued|0 cloud_book|b1|delete_book|remote_delete|queued|100 "
      "note|b1:n|upsert|upload|queued|0");
  EXPECT_EQ(opt_text("SELECT payload_json FROM cloud_sync_queue WHERE entity_type = 'cloud_book'"),
            R"({"book_uuid":"b1","cloud_object_ids":["cloud://objects/abc"],"deleted_at":50,)"
            R"("held_annotations":{"h1":7}})");
  // The file records are gone although the payload above still names their object: the queued
  // entry is now what carries the id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_book_files"), 0);
  ASSERT_EQ(*sync::local_state::list_pending_remote_delete_books(conn_),
            std::vector<std::string>{"b1"});
  auto claimed = sync::local_state::claim_remote_delete_queue_items(conn_, 10, 60);
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->size(), 1u);
  EXPECT_EQ((*claimed)[0].entity_uuid, "b1");
}

// A book deleted while the account's record of it is stamped later than
// this computer's clock (the clock was set back) is deleted just past that
// record, so that the record does not bring the book back over it.
TEST_F(BookCloudRecordsTest, ADeletionAfterTheClockWentBackGoesPastTheRecordItRemoves) {
  // The time moves past a known record only when that record is later than now. With now at 50, a
  // record at 3650 gives 3651, while one at 50 leaves 50 rather than 51.
  const struct {
    const char* name;
    std::optional<int64_t> known;
    int64_t deleted_at;
  } cases[] = {
      {"no record known", std::nullopt, 50},
      {"a record stamped an hour later", 3650, 3651},
      {"a record of the same second", 50, 50},
      {"an older record", 20, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so the queue and the known version are emptied before each.
    // The book itself stays, since the call under test handles its sync records and not its row.
    exec("DELETE FROM cloud_sync_queue");
    exec("DELETE FROM cloud_sync_received_versions");
    if (c.known) {
      ASSERT_TRUE(sync::local_state::record_received_version(
          conn_, sync::local_state::kAccountBookVersion, "b1", *c.known));
    }
    ASSERT_TRUE(queue_book_deletion_for_sync(conn_, "b1", 50));
    EXPECT_EQ(count("SELECT json_extract(payload_json, '$.deleted_at') FROM cloud_sync_queue "
                    "WHERE entity_uuid = 'b1' AND direction = 'remote_delete'"),
              c.deleted_at);
  }
}

TEST_F(BookCloudRecordsTest, ARemoteTombstoneSettlesWaitingDeletesAndKeepsOneRecord) {
  struct Case {
    const char* name;
    const char* existing_operation;  // nullptr: nothing queued
    const char* expected;
  };
  // An existing delete keeps its operation and its priority of 0 and merely turns done. With
  // nothing queued, a finished delete_book row is added with priority 100, so one row remains in
  // each case.
  const Case cases[] = {
      {"nothing queued", nullptr, "cloud_book|b1|delete_book|remote_delete|done|100"},
      {"a failed storage delete", "delete_storage",
       "cloud_book|b1|delete_storage|remote_delete|done|0"},
      {"a queued delete", "delete_book", "cloud_book|b1|delete_book|remote_delete|done|0"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM cloud_sync_queue");
    if (c.existing_operation) {
      queue("r", "cloud_book", "b1", c.existing_operation, "remote_delete", "failed");
    }
    ASSERT_TRUE(clear_book_cloud_records(conn_, "b1", true, 70)) << c.name;
    EXPECT_EQ(queue_rows(), c.expected) << c.name;
  }
}

TEST_F(BookCloudRecordsTest, OldShapeDeletionsAreRewrittenOnceAtOpen) {
  queue("old", "cloud_book", "b1", "remote_delete", "upload", "queued");
  queue("old-done", "cloud_book", "b10", "remote_delete", "upload", "done");
  // Removing the migration's marker lets the next schema initialisation treat the database as one
  // that has not been rewritten yet.
  exec(
      "DELETE FROM brindlequay_data_migrations WHERE migration_key = "
      "'cloud-book-remote-delete-shape-v1'");
  ASSERT_TRUE(db::initialize_library_schema(conn_));
  // Both rows take the new operation, direction and priority, but each keeps its status, so the
  // finished deletion is not sent again.
  EXPECT_EQ(queue_rows(),
            "cloud_book|b1|delete_book|remote_delete|queued|100 "
            "cloud_book|b10|delete_book|remote_delete|done|100");
  // A rewritten deletion has no deleted_at and no held_annotations, unlike one queued by a local
  // deletion, so readers of the payload must accept their absence.
  EXPECT_EQ(opt_text("SELECT payload_json FROM cloud_sync_queue WHERE uuid = 'old'"),
            R"({"book_uuid":"b1","cloud_object_ids":["cloud://objects/abc"]})");
  auto claimed = sync::local_state::claim_remote_delete_queue_items(conn_, 10, 60);
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->size(), 1u);
  EXPECT_EQ((*claimed)[0].uuid, "old");

  // Opened again, the rewrite does not run a second time.
  exec(
      "UPDATE cloud_sync_queue SET operation = 'remote_delete', direction = 'upload' "
      "WHERE uuid = 'old-done'");
  ASSERT_TRUE(db::initialize_library_schema(conn_));
  EXPECT_EQ(opt_text("SELECT operation || '|' || direction FROM cloud_sync_queue WHERE uuid = "
                     "'old-done'"),
            "remote_delete|upload");
}

}  // namespace
}  // namespace bq::library::books
