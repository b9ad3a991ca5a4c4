/*
 * Runs the enqueue and reconcile functions against an in-memory library and checks the rows they
 * leave in the queue, file and intent tables. The fixture supplies one synced book, b1, and a test
 * makes a book local-only by inserting into local_only_books. Times are small made-up integers
 * passed as now, so a changed timestamp shows which call wrote it.
 */
#include "core/sync/local_state/local_only.h"

#include <gmock/gmock.h>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

class LocalOnlyTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    // Needs the open database from the base SetUp. The reconcile test relies on it, since it
    // expects recorded intents.
    configure_sync_provider();
    exec("INSERT INTO books(uuid, title, author) VALUES ('b1', 'One', 'A')");
  }
  // The condition is pasted into the SQL text, so pass only literals written in the test.
  int64_t count(std::string_view where) {
    return integer(fmt::format("SELECT COUNT(*) FROM cloud_sync_queue WHERE {}", where));
  }
};

TEST_F(LocalOnlyTest, EnqueuesCarryTheirPriorityAndPayload) {
  ASSERT_TRUE(enqueue_cloud_book_upsert(conn_, "b1", 5));
  ASSERT_TRUE(enqueue_book_tag_upsert(conn_, "b1", "t1", 5));
  // The same tag queued again at a later time must merge into the existing row, which is why the
  // count below is 1.
  ASSERT_TRUE(enqueue_book_tag_upsert(conn_, "b1", "t1", 6));
  ASSERT_TRUE(enqueue_translation_block_upsert(conn_, "b1", "k", 5));
  ASSERT_TRUE(enqueue_book_tts_progress_upsert(conn_, "b1", 5));
  EXPECT_EQ(text("SELECT priority || ' ' || payload_json FROM cloud_sync_queue WHERE "
                 "entity_type = 'cloud_book'"),
            R"(80 {"book_uuid":"b1"})");
  EXPECT_EQ(count("entity_type = 'book_tag' AND entity_uuid = 'b1:t1' AND attempt_count = 0"), 1);
  EXPECT_EQ(
      integer("SELECT priority FROM cloud_sync_queue WHERE entity_type = 'translation_block'"), 3);
  // b2 has no row in books; the local_only_books entry alone excludes it. The three calls succeed
  // yet leave nothing, and the pattern catches both the bare key "b2" and composite ones such as
  // "b2:t".
  exec("INSERT INTO local_only_books(book_uuid) VALUES ('b2')");
  ASSERT_TRUE(enqueue_book_tag_upsert(conn_, "b2", "t", 7));
  ASSERT_TRUE(enqueue_highlight_upsert(conn_, "b2", "h", 7));
  ASSERT_TRUE(enqueue_cloud_book_upsert(conn_, "b2", 7));
  EXPECT_EQ(count("entity_uuid LIKE 'b2%'"), 0);
}

TEST_F(LocalOnlyTest, CatalogueUpsertReleasesFilesBlockedByAnOversizedDependency) {
  // A null outcome is stored as SQL NULL, and status is the value expected after the upsert.
  struct Case {
    const char* name;
    const char* last_error;
    const char* outcome;
    const char* status;
  };
  const Case cases[] = {
      {"content not yet stored", "x cloud_sync_dependency_payload_too_large", nullptr, "pending"},
      {"content stored", "cloud_sync_dependency_payload_too_large", "content_stored",
       "catalog_pending"},
      {"blocked for another reason", "quota", nullptr, "blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves one file row per case, so the selects below need no filter.
    exec("DELETE FROM cloud_book_files");
    auto stmt = *conn_.prepare(
        "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, last_error, "
        "remote_outcome, locked_at, run_id, next_attempt_at, updated_at) VALUES ('f', 'b1', '/x', "
        "'blocked', ?1, ?2, 3, 'run', 9, 1)");
    stmt.bind_all(c.last_error, c.outcome ? std::optional<std::string>(c.outcome) : std::nullopt);
    ASSERT_TRUE(stmt.run());
    // The time 50 differs from the seeded updated_at of 1, so the check on updated_at also proves
    // that an unreleased row was not touched.
    ASSERT_TRUE(enqueue_cloud_book_upsert(conn_, "b1", 50));
    EXPECT_EQ(text("SELECT status FROM cloud_book_files"), c.status);
    const bool released = std::string_view(c.status) != "blocked";
    EXPECT_EQ(integer("SELECT last_error IS NULL AND run_id IS NULL AND locked_at IS NULL AND "
                      "next_attempt_at IS NULL AND updated_at = 50 FROM cloud_book_files"),
              released ? 1 : 0);
  }
}

TEST_F(LocalOnlyTest, ReconcileDetachesAndRejoinsBooks) {
  ASSERT_TRUE(enqueue_cloud_book_upsert(conn_, "b1", 1));
  ASSERT_TRUE(enqueue_book_tag_upsert(conn_, "b1", "t1", 1));
  ASSERT_TRUE(enqueue_reading_position_upsert(conn_, "b1", "d1", 1));
  // A finished row with a key of the same book, to show that the purge spares history.
  exec(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, status, "
      "created_at, updated_at) VALUES ('done', 'book_tag', 'b1:t0', 'upsert', 'upload', 'done', 0, "
      "0)");
  const ExclusionSnapshot before{{"b1", false}};
  exec("INSERT INTO local_only_books(book_uuid) VALUES ('b1')");
  auto changed = reconcile_book_inclusion(conn_, before, 2);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(count("status != 'done'"), 0);
  EXPECT_EQ(count("status = 'done'"), 1);

  // Seeded by hand, so that the rejoin has a detached record to clear.
  exec(
      "INSERT INTO local_only_detached_entities(kind, uuid, book_uuid) VALUES ('note', 'n1', "
      "'b1')");
  exec("DELETE FROM local_only_books");
  // The snapshot now says true, the state before the row was removed, so b1 takes the rejoin
  // branch.
  changed = reconcile_book_inclusion(conn_, {{"b1", true}}, 3);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM local_only_detached_entities"), 0);
  EXPECT_EQ(count("entity_type = 'cloud_book' AND status = 'queued'"), 1);
  // Exactly two intents are expected: the per-book one, which sets no scopes and is stored as
  // "all" without a scan, and the shared one, whose scopes come back sorted. Detaching the book
  // recorded none.
  EXPECT_EQ(
      text("SELECT group_concat(coalesce_key || '=' || entity_keys_json || '/' || "
           "scopes_json || '/' || requires_scan, ' ') FROM cloud_sync_intents"),
      R"(reader-open:b1=["b1"]/["all"]/0 book-inclusion=["book:b1"]/["account","ask_book","catalog","notes","structured"]/1)");

  // An entry that matches the current state is skipped and not counted.
  EXPECT_EQ(*reconcile_book_inclusion(conn_, {{"b1", false}}, 4), 0);
}

}  // namespace
}  // namespace bq::sync::local_state
