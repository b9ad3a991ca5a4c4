/*
 * Runs the structured push load against a database seeded with raw SQL, then checks both the batch
 * it returns and the statuses it leaves in the entity and queue tables. A load reads and claims in
 * one go: the rows it returns become running, so a later load in the same test sees just what the
 * earlier one left. Times are small numbers passed in as `now`, which makes order, back-off and
 * stale claims exact. The race test at the end uses two connections and two threads instead, to
 * show that claiming also holds between simultaneous runs.
 */
#include "core/sync/local_state/push_set.h"

#include <gmock/gmock.h>

#include <barrier>
#include <thread>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Two ordinary books and one listed in local_only_books. Rows attached to 'local' must stay out of
// the batch even when they are pending.
constexpr std::string_view kLibrary =
    "INSERT INTO books(uuid, title) VALUES ('b1', 'One'), ('b2', 'Two'), ('local', 'L');"
    "INSERT INTO local_only_books VALUES ('local');";

// The uuid doubles as the name, so distinct uuids give distinct tag names within a book.
// `updated_at` sets the place in the load order. The statement ends in a semicolon so that several
// calls can be joined into one script.
std::string tag_row(std::string_view uuid, std::string_view book, int64_t updated_at,
                    std::string_view status = "pending") {
  return fmt::format(
      "INSERT INTO book_tags(uuid, book_uuid, name, normalized_name, created_at, updated_at, "
      "sync_status) VALUES ('{0}', '{1}', '{0}', '{0}', 1, {2}, '{3}');",
      uuid, book, updated_at, status);
}

class PushSetTest : public test_support::LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    exec(kLibrary);
  }
  // `extra_columns` and `extra_values` are pasted straight after the last column and value, so
  // each must begin with a comma, as in ", locked_at" with ", 700". The attempt count is not set
  // here; rows that are closed without a claim read back as 0.
  void queue_row(std::string_view uuid, std::string_view type, std::string_view key,
                 std::string_view status, std::string_view extra_columns = "",
                 std::string_view extra_values = "") {
    exec(fmt::format(
        "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, operation, direction, "
        "status, created_at, updated_at{}) VALUES ('{}', '{}', '{}', 'upsert', 'upload', '{}', 1, "
        "1{})",
        extra_columns, uuid, type, key, status, extra_values));
  }
  // Gives status and attempt count together, such as "running/1", so one comparison shows whether
  // a claim was made and counted. A missing row reads "(none)" instead of failing on an empty
  // result.
  std::string queue_status(std::string_view uuid) {
    return text(fmt::format("SELECT status || '/' || attempt_count FROM cloud_sync_queue WHERE "
                            "uuid = '{}'",
                            uuid))
        .value_or("(none)");
  }
  // A failed load is reported as a test failure but yields an empty batch, so the calling test
  // goes on to its other checks.
  StructuredPushBatch load(int64_t limit, int64_t now) {
    auto batch = load_structured_push_batch(conn_, limit, now);
    EXPECT_TRUE(batch) << batch.error().chain();
    return batch.value_or(StructuredPushBatch{});
  }
  template <class Entry>
  static std::vector<std::string> uuids(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.uuid);
    return out;
  }
};

TEST_F(PushSetTest, NothingPendingGivesTheDeviceAndEmptyLists) {
  const StructuredPushBatch batch = load(10, 100);
  EXPECT_FALSE(batch.device_uuid.empty());
  EXPECT_THAT(batch.bookmarks, IsEmpty());
  EXPECT_THAT(batch.highlights, IsEmpty());
  EXPECT_THAT(batch.translation_blocks, IsEmpty());
  EXPECT_THAT(batch.tts_progress, IsEmpty());
  EXPECT_THAT(batch.folders, IsEmpty());
  EXPECT_THAT(batch.folder_memberships, IsEmpty());
  EXPECT_THAT(batch.tags, IsEmpty());
}

TEST_F(PushSetTest, PendingRowsOfSynchronisedBooksLoadOldestFirstAndAreMarkedRunning) {
  std::string rows;
  // The time falls as the number rises: t000 changed at 1000 and t104 at 896, so t104 is the
  // oldest. 105 rows are more than one load may return.
  for (int i = 0; i < 105; ++i) rows += tag_row(fmt::format("t{:03}", i), "b1", 1000 - i);
  exec(rows);
  // Of these three only 'failed' may load: 'local-tag' belongs to a local-only book and 'synced'
  // has nothing to send. 'failed' has no queue row to hold it back, and its time of 2000 puts it
  // last.
  exec(tag_row("local-tag", "local", 1) + tag_row("synced", "b2", 1, "synced") +
       tag_row("failed", "b2", 2000, "failed"));
  // The two blocks differ in block index and state; only the finished one may be sent.
  exec(
      "INSERT INTO book_translation_blocks(uuid, book_uuid, source_revision, target_locale, "
      "section_index, chunk_index, block_index, source_text_hash, source_text, translated_text, "
      "status, created_at, updated_at) VALUES ('tb-open', 'b1', 'r', 'en', 0, 0, 0, 'h', 's', '', "
      "'pending', 1, 1), ('tb-done', 'b1', 'r', 'en', 0, 0, 1, 'h', 's', 't', 'done', 1, 1)");
  exec("INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES ('f', 'F', 1, 1)");
  exec(
      "INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) VALUES ('b1', 'f', "
      "3)");
  // Names the tag by book and uuid joined with a colon, and is blocked: the claim has to find this
  // key form and take blocked rows too.
  queue_row("q-blocked", "book_tag", "b1:t104", "blocked");

  // A limit of 0 is raised to 1, so one record of each type comes back.
  StructuredPushBatch first = load(0, 100);
  EXPECT_THAT(uuids(first.tags), ElementsAre("t104"));
  EXPECT_THAT(uuids(first.translation_blocks), ElementsAre("tb-done"));
  EXPECT_THAT(uuids(first.folders), ElementsAre("f"));
  ASSERT_EQ(first.folder_memberships.size(), 1u);
  EXPECT_EQ(first.tags.front().device_id, first.device_uuid);
  EXPECT_EQ(*text("SELECT sync_status FROM book_tags WHERE uuid = 't104'"), "running");
  EXPECT_EQ(*text("SELECT sync_status FROM book_folder_memberships"), "running");
  EXPECT_EQ(queue_status("q-blocked"), "running/1");

  // A limit of 500 is cut to 100. With t104 already running, the load takes t103 (897) up to t004
  // (996), exactly 100 tags.
  const StructuredPushBatch second = load(500, 100);
  EXPECT_EQ(second.tags.size(), 100u);
  EXPECT_EQ(second.tags.front().uuid, "t103");
  EXPECT_EQ(second.tags.back().uuid, "t004");
  EXPECT_EQ(second.device_uuid, first.device_uuid);
  EXPECT_THAT(second.translation_blocks, IsEmpty());
  // The third load gets the rest: t003 to t000 at 997 to 1000, then the failed tag at 2000.
  EXPECT_THAT(uuids(load(500, 100).tags), ElementsAre("t003", "t002", "t001", "t000", "failed"));
}

// A run killed after its load marked the records running never records
// their outcome: until they are released no later load sends them again.
TEST_F(PushSetTest, RecordsOfARunThatDiedAreLoadedAgainOnceReleased) {
  exec(tag_row("t1", "b1", 10));
  exec("INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES ('f', 'F', 1, 1)");
  queue_row("q-t1", "book_tag", "b1:t1", "queued");
  const StructuredPushBatch dead = load(10, 100);
  ASSERT_THAT(uuids(dead.tags), ElementsAre("t1"));
  ASSERT_THAT(uuids(dead.folders), ElementsAre("f"));
  EXPECT_EQ(queue_status("q-t1"), "running/1");
  // The next run, a moment later: the claim is not stale yet.
  const StructuredPushBatch stuck = load(10, 101);
  // Both records are still running from the load at 100, and one second is too short for that
  // claim to count as abandoned.
  EXPECT_THAT(stuck.tags, IsEmpty());
  EXPECT_THAT(stuck.folders, IsEmpty());

  auto released = release_dead_run_structured_claims(conn_, 102);
  ASSERT_TRUE(released) << released.error().chain();
  // Counts the tag and the folder. The queue row is released as well but is not part of the
  // number.
  EXPECT_EQ(*released, 2);
  // The release keeps the attempt count, so the interrupted push still counts as one attempt.
  EXPECT_EQ(queue_status("q-t1"), "queued/1");
  const StructuredPushBatch again = load(10, 103);
  EXPECT_THAT(uuids(again.tags), ElementsAre("t1"));
  EXPECT_THAT(uuids(again.folders), ElementsAre("f"));
  // Synced and pending records are left as they are.
  exec("UPDATE book_tags SET sync_status = 'synced'");
  // At this point t1 is synced, t2 is pending and the folder is running, which leaves the folder
  // as the one record to release.
  exec(tag_row("t2", "b2", 11));
  released = release_dead_run_structured_claims(conn_, 104);
  ASSERT_TRUE(released);
  EXPECT_EQ(*released, 1);  // the folder, marked running again by the last load
  EXPECT_EQ(*text("SELECT group_concat(uuid || '=' || sync_status) FROM book_tags"),
            "t1=synced,t2=pending");
}

TEST_F(PushSetTest, AFailedEntityRestsForItsQueueBackOff) {
  exec(
      "INSERT INTO book_highlights(uuid, book_uuid, source_type, text, color, created_at, "
      "updated_at, sync_status) VALUES ('h', 'b1', 'reader', 'x', 'yellow', 1, 1, 'failed')");
  // The retry time sits on the queue row, not on the highlight. The loads at 149 and 150 show that
  // the bound is inclusive: the highlight is due in the very second named.
  queue_row("q-h", "highlight", "b1:h", "failed", ", next_attempt_at", ", 150");
  EXPECT_THAT(load(10, 149).highlights, IsEmpty());
  EXPECT_THAT(uuids(load(10, 150).highlights), ElementsAre("h"));
  EXPECT_EQ(queue_status("q-h"), "running/1");
}

TEST_F(PushSetTest, HighlightsOfOneClippingOrRangeTravelAsTheNewestOne) {
  // The three kindle rows share source id c1 once blanks are trimmed, whatever their range. The
  // reader rows pair by trimmed range and their source id plays no part. 'plain' has only a blank
  // range, so it belongs to no group. 'k-new' wins through its created_at of 9, although by
  // updated_at alone 'k-same' with 8 would be newer.
  exec(
      "INSERT INTO book_highlights(uuid, book_uuid, source_type, source_id, cfi_range, text, "
      "color, created_at, updated_at) VALUES "
      "('k-old', 'b1', 'kindle', ' c1 ', NULL, 'x', 'y', 5, 6), "
      "('k-new', 'b1', 'kindle', 'c1', NULL, 'x', 'y', 9, 1), "
      "('k-same', 'b1', 'kindle', ' c1', 'r9', 'x', 'y', 1, 8), "
      "('r-a', 'b1', 'reader', NULL, 'range', 'x', 'y', 1, 2), "
      "('r-b', 'b1', 'reader', 'ignored', 'range ', 'x', 'y', 1, 3), "
      "('plain', 'b1', 'reader', NULL, ' ', 'x', 'y', 1, 1)");
  const StructuredPushBatch batch = load(10, 100);
  EXPECT_THAT(uuids(batch.highlights), ElementsAre("k-new", "r-b", "plain"));
  // The rows that lost to a newer one are not claimed; they stay pending.
  EXPECT_EQ(*text("SELECT group_concat(uuid) FROM book_highlights WHERE sync_status = 'pending' "
                  "ORDER BY uuid"),
            "k-old,k-same,r-a");
}

TEST_F(PushSetTest, QueueRowsAreTidiedBeforeTheLoad) {
  exec(tag_row("t-synced", "b1", 1, "synced") + tag_row("t-pending", "b1", 1));
  // The bookmark exists but its book does not, so its queue row can never be sent and has to be
  // closed.
  exec(
      "INSERT INTO book_bookmarks(uuid, book_uuid, cfi, created_at, updated_at) VALUES "
      "('bm', 'gone-book', 'c', 1, 1)");
  queue_row("q-gone", "bookmark", "gone-book:bm", "failed");
  queue_row("q-synced", "book_tag", "t-synced", "queued");
  // With the load at 1000, this claim is 300 seconds old and is recovered, while the next one is
  // 100 seconds old and is not.
  queue_row("q-stale", "book_tag", "b1:t-pending", "running", ", locked_at", ", 700");
  queue_row("q-fresh", "book_tag", "b1:t-fresh", "running", ", locked_at", ", 900");
  // An unfinished translation is never loaded, so its recovered row stays queued.
  exec(
      "INSERT INTO book_translation_blocks(uuid, book_uuid, source_revision, target_locale, "
      "section_index, chunk_index, block_index, source_text_hash, source_text, translated_text, "
      "status, created_at, updated_at) VALUES ('tb', 'b1', 'r', 'en', 0, 0, 0, 'h', 's', '', "
      "'pending', 1, 1)");
  // Has no locked_at at all, and a running row like that is recovered too.
  queue_row("q-stale-unloaded", "translation_block", "tb", "running");
  // Two queue rows for one folder. The second is queued, has priority 1 and, after the update
  // below, the later updated_at; it survives and the first is closed.
  queue_row("q-old-dup", "book_folder", "f", "failed");
  queue_row("q-new-dup", "book_folder", "f", "queued", ", priority", ", 1");
  exec("UPDATE cloud_sync_queue SET updated_at = 2 WHERE uuid = 'q-new-dup'");
  exec("INSERT INTO book_folders(uuid, name, created_at, updated_at) VALUES ('f', 'F', 1, 1)");
  const StructuredPushBatch batch = load(10, 1000);
  // Closing a row as done adds no attempt, hence the 0. Rows that the load really claims show 1.
  EXPECT_EQ(queue_status("q-gone"), "done/0");
  EXPECT_EQ(queue_status("q-synced"), "done/0");
  EXPECT_EQ(queue_status("q-fresh"), "done/0");  // its tag does not exist
  // Recovered first and then claimed again by the same load; without the recovery step the attempt
  // count would have stayed 0.
  EXPECT_EQ(queue_status("q-stale"), "running/1");
  EXPECT_EQ(*text("SELECT status || ' ' || last_error FROM cloud_sync_queue WHERE uuid = "
                  "'q-stale-unloaded'"),
            "queued Recovered interrupted structured upload.");
  EXPECT_EQ(queue_status("q-old-dup"), "done/0");
  EXPECT_EQ(queue_status("q-new-dup"), "running/1");
  EXPECT_THAT(uuids(batch.tags), ElementsAre("t-pending"));
}

TEST_F(PushSetTest, EntityTablesAndQueueKeyFormsByType) {
  EXPECT_EQ(structured_entity_table("book_folder_membership")->key_column, "book_uuid");
  EXPECT_EQ(structured_entity_table("highlight")->table, "book_highlights");
  auto unknown = structured_entity_table("note");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unsupported structured sync entity type");
  exec(
      "INSERT INTO book_bookmarks(uuid, book_uuid, cfi, created_at, updated_at) VALUES "
      "('bm', 'b1', 'c', 1, 1)");
  // The bare uuid and the book:uuid form both mean bookmark bm, so the clause must match both but
  // not the key ending in zz.
  queue_row("bare", "bookmark", "bm", "queued");
  queue_row("composite", "bookmark", "b1:bm", "failed");
  queue_row("other", "bookmark", "b1:zz", "queued");
  const std::string clause = *structured_queue_match_clause("bookmark", "?1");
  // The clause names the queue's columns without an alias, so it fits directly into a WHERE on
  // that table. The inner ORDER BY gives group_concat its rows in a fixed order.
  auto stmt = conn_.prepare(
      "SELECT group_concat(uuid) FROM (SELECT uuid FROM cloud_sync_queue "
      "WHERE " +
      clause + " ORDER BY uuid)");
  ASSERT_TRUE(stmt) << stmt.error().chain();
  stmt->bind(1, "bm");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), "bare,composite");
  // Read-aloud progress is keyed by the book alone, so a single key form is enough and the clause
  // is a plain comparison.
  EXPECT_EQ(*structured_queue_match_clause("book_tts_progress", "?3"), "entity_uuid = ?3");
}

class PushSetRaceTest : public test_support::FileDatabaseTest {};

// Two runs load the structured push set at once: each pending row goes to
// one of them only.
TEST_F(PushSetRaceTest, RacingLoadsNeverShareARow) {
  exec(kLibrary);
  db::Connection first = open();
  db::Connection second = open();
  for (int round = 0; round < 50; ++round) {
    // Removes the tags claimed in the previous round, so that each round races for three fresh
    // pending rows.
    ASSERT_TRUE(conn_.exec("DELETE FROM book_tags"));
    exec(tag_row("a", "b1", 1) + tag_row("b", "b1", 2) + tag_row("c", "b2", 3));
    // Holds both threads until the other has arrived, which makes the two loads overlap as far as
    // possible.
    std::barrier start(2);
    // Starting as errors, the results fail the assertions below if a thread never stored its own.
    Result<StructuredPushBatch> a = fail("not run"), b = fail("not run");
    std::thread ta([&] {
      start.arrive_and_wait();
      a = load_structured_push_batch(first, 10, 100);
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      b = load_structured_push_batch(second, 10, 100);
    });
    // The threads write to locals of this round by reference, so both must finish before the
    // results are read or go out of scope.
    ta.join();
    tb.join();
    // Losing the race may shrink a batch, even to nothing, but must not turn into an error.
    ASSERT_TRUE(a) << a.error().chain();
    ASSERT_TRUE(b) << b.error().chain();
    // A row taken by both loads would make the sum 4 or more, and a row taken by neither would
    // make it less than 3.
    EXPECT_EQ(a->tags.size() + b->tags.size(), 3u) << "round " << round;
  }
}

}  // namespace
}  // namespace bq::sync::local_state
