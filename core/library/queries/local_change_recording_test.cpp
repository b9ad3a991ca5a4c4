/*
 * Checks what the two recorders leave in cloud_sync_intents: the fields of a new row, the merging
 * of repeated edits, and the cases where no row may remain. A test configures a provider first
 * when it expects a row, calls a recorder, then reads the table back through intents().
 */
#include "core/library/queries/local_change_recording.h"

#include <gtest/gtest.h>

#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/library/queries/queries_test_support.h"

namespace bq::library::queries {
namespace {

class LocalChangeRecordingTest : public test_support::QueriesTest {
 protected:
  // The setting holds JSON text, hence the double quotes inside the SQL string.
  void configure_provider() {
    exec(
        "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', "
        "'\"webdav\"')");
  }

  // Oldest first, with the id settling equal times, so the row indexes in the tests are stable.
  std::vector<db::CloudSyncIntentRow> intents() {
    std::vector<db::CloudSyncIntentRow> out;
    auto stmt = conn_.prepare(
        "SELECT id, account_key, scopes_json, entity_keys_json, earliest_at, requires_scan, "
        "coalesce_key, reason, evidence_json, status, run_id, created_at, updated_at FROM "
        "cloud_sync_intents ORDER BY created_at, id");
    EXPECT_TRUE(stmt);
    while (*stmt->step()) out.push_back(*db::sync_intent_from_row(*stmt));
    return out;
  }
};

TEST_F(LocalChangeRecordingTest, BookEditRecordsExactlyOneIntent) {
  configure_provider();
  add_book("b", "B", 1);
  // No keys are passed in, so "book:b" in the row comes from the recorder itself.
  ASSERT_TRUE(record_book_local_mutation(conn_, "b", {}, 77));
  const auto rows = intents();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].entity_keys, (std::vector<std::string>{"book:b"}));
  EXPECT_EQ(rows[0].scopes, (std::vector<std::string>{"catalog", "structured"}));
  EXPECT_EQ(rows[0].coalesce_key, "book-mutation:b");
  EXPECT_EQ(rows[0].reason, "local_mutation");
  EXPECT_EQ(rows[0].evidence_json, "{}");
  EXPECT_EQ(rows[0].status, "pending");
  EXPECT_FALSE(rows[0].requires_scan);
  EXPECT_EQ(rows[0].created_at, 77);
}

// Both calls add "book:b", yet the merged row holds it once. The keys come out sorted, not in
// order of arrival: "book:b" leads because a colon sorts before an underscore. The update time
// moves on to that of the second edit, 20.
TEST_F(LocalChangeRecordingTest, SecondEditOfTheSameBookMergesIntoThePendingIntent) {
  configure_provider();
  add_book("b", "B", 1);
  ASSERT_TRUE(record_book_local_mutation(conn_, "b", {"book_tag:t1"}, 10));
  ASSERT_TRUE(record_book_local_mutation(conn_, "b", {"book_tag:t2"}, 20));
  const auto rows = intents();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].entity_keys,
            (std::vector<std::string>{"book:b", "book_tag:t1", "book_tag:t2"}));
  EXPECT_EQ(rows[0].updated_at, 20);
}

// Unlike a book edit, this recorder adds no entity key of its own, and its scopes leave out
// "catalog".
TEST_F(LocalChangeRecordingTest, StructuredPushUsesTheCallersCoalesceKey) {
  configure_provider();
  ASSERT_TRUE(record_structured_push(conn_, kStructuredLibraryCoalesceKey,
                                     {"book_folder:f", "book_folder_membership:b"}, 5));
  const auto rows = intents();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].coalesce_key, "structured:library");
  EXPECT_EQ(rows[0].scopes, (std::vector<std::string>{"structured"}));
  EXPECT_EQ(rows[0].reason, "structured_push");
  EXPECT_EQ(rows[0].entity_keys,
            (std::vector<std::string>{"book_folder:f", "book_folder_membership:b"}));
}

// Covers a missing setting and then a preset name that is not implemented. Both calls must
// succeed, so that editing works without synchronisation.
TEST_F(LocalChangeRecordingTest, NothingIsRecordedWithoutAProvider) {
  add_book("b", "B", 1);
  ASSERT_TRUE(record_book_local_mutation(conn_, "b", {}, 1));
  exec(
      "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', "
      "'\"floppy\"')");
  ASSERT_TRUE(record_structured_push(conn_, "structured:b", {"bookmark:m"}, 1));
  EXPECT_TRUE(intents().empty());
}

// The recorder has to write inside the transaction that is already open. If it committed on its
// own, the intent would outlive the edit that was undone.
TEST_F(LocalChangeRecordingTest, IntentRollsBackWithTheEdit) {
  configure_provider();
  add_book("b", "B", 1);
  exec("BEGIN IMMEDIATE");
  exec("UPDATE books SET title = 'New' WHERE uuid = 'b'");
  ASSERT_TRUE(record_book_local_mutation(conn_, "b", {}, 3));
  exec("ROLLBACK");
  EXPECT_TRUE(intents().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE title = 'B'"), 1);
}

TEST_F(LocalChangeRecordingTest, SchedulerErrorIsReturned) {
  // Needed for the failure to appear: without a provider nothing is recorded, and the dropped
  // table could go unnoticed.
  configure_provider();
  exec("DROP TABLE cloud_sync_intents");
  auto st = record_book_local_mutation(conn_, "b", {}, 3);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().display().find("cloud_sync_intents"), std::string::npos)
      << st.error().display();
}

}  // namespace
}  // namespace bq::library::queries
