/*
 * Pins what the loaders return when related rows are missing, and the exact text of snapshots and
 * progress keys. Rows are inserted with plain SQL, often pointing at books, notes or threads that
 * do not exist, because telling a missing row from a missing owner is the point of most cases. The
 * last two tests work on values alone and use no database.
 */
#include "core/sync/local_state/entity_snapshots.h"

#include <gtest/gtest.h>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

class EntitySnapshotsTest : public test_support::LocalStateTest {};

TEST_F(EntitySnapshotsTest, ThreadSnapshotShowsTheRelatedBookOnlyWhileItExists) {
  exec(
      "INSERT INTO books(uuid, title) VALUES ('b1', 'B');"
      "INSERT INTO ask_book_threads(uuid, title, related_book_uuid, created_at, updated_at, "
      "deleted_at) VALUES ('t1', NULL, 'b1', 1, 7, 9)");
  auto with_book = load_ask_book_thread_snapshot(conn_, "t1");
  ASSERT_TRUE(with_book && *with_book);
  EXPECT_EQ((*with_book)->updated_at, 7);
  EXPECT_EQ((*with_book)->deleted_at, 9);
  // The whole text is compared, so member order counts as well. `summary` and `context_json` were
  // not inserted; "" and "{}" are the column defaults of the test schema.
  EXPECT_EQ((*with_book)->snapshot_json,
            R"({"uuid":"t1","title":null,"summary":"","related_book_uuid":"b1",)"
            R"("anchor_payload_json":null,"context_json":"{}","created_at":1,"updated_at":7,)"
            R"("deleted_at":9})");
  // The thread row survives with "b1" still in its column. The snapshot loses the book through its
  // join, while the owner lookup goes on returning it.
  exec("DELETE FROM books");
  auto without = load_ask_book_thread_snapshot(conn_, "t1");
  ASSERT_TRUE(without && *without);
  EXPECT_NE((*without)->snapshot_json.find(R"("related_book_uuid":null)"), std::string::npos);
  EXPECT_EQ(*thread_related_book_uuid(conn_, "t1"), std::optional<std::string>("b1"))
      << "the owner lookup reads the column, not the join";
  EXPECT_FALSE(*load_ask_book_thread_snapshot(conn_, "t2"));
}

TEST_F(EntitySnapshotsTest, OwnerLookupsTellAMissingRowFromAMissingBook) {
  exec(
      "INSERT INTO notes(uuid, content, related_book_uuid, created_at, updated_at) VALUES "
      "('n1', '', NULL, 1, 1), ('n2', '', 'b2', 1, 1)");
  EXPECT_EQ(*note_related_book_uuid(conn_, "n0"), std::nullopt);
  // The expected value is a filled outer optional holding an empty one. A bare `std::nullopt`, as
  // used for "n0", would mean that the note itself is missing.
  EXPECT_EQ(*note_related_book_uuid(conn_, "n1"),
            std::optional<std::optional<std::string>>(std::optional<std::string>()));
  EXPECT_EQ(*note_related_book_uuid(conn_, "n2"), std::optional<std::string>("b2"));
}

TEST_F(EntitySnapshotsTest, BlockContextListsTheNoteBookAndTheExcerptHighlightOnce) {
  // The blocks vary one thing at a time: a full excerpt, a paragraph that carries a highlight
  // uuid, an excerpt with an unreadable payload, and a block whose note does not exist.
  exec(
      "INSERT INTO notes(uuid, content, related_book_uuid, created_at, updated_at) VALUES "
      "('n1', '', 'b1', 1, 1), ('n2', '', NULL, 1, 1);"
      "INSERT INTO note_blocks(block_uuid, note_uuid, block_type, payload_json, created_at, "
      "updated_at) VALUES "
      "('x1', 'n1', 'book_excerpt', '{\"version\":1,\"block_kind\":\"book_excerpt\","
      "\"book_ref\":{\"link_state\":\"linked\",\"book_uuid\":\"b1\"},\"excerpt_text\":"
      "\"x\",\"highlight_uuid\":\"a0\"}', 1, 1),"
      "('x2', 'n1', 'paragraph', '{\"highlight_uuid\":\"h2\"}', 1, 1),"
      "('x3', 'n2', 'book_excerpt', 'not json', 1, 1),"
      "('x4', 'gone', 'paragraph', '{}', 1, 1)");
  struct Case {
    const char* block;
    std::optional<NoteBlockContext> expected;
  };
  // For "x1" the highlight "a0" sorts ahead of the book "b1", although the loader adds the book
  // first. "x3" and "x4" still give a context with no keys; only "x9", which has no row, gives
  // none.
  const Case cases[] = {
      {"x1", NoteBlockContext{"n1", {"a0", "b1"}}},
      {"x2", NoteBlockContext{"n1", {"b1"}}},
      {"x3", NoteBlockContext{"n2", {}}},
      {"x4", NoteBlockContext{"gone", {}}},
      {"x9", std::nullopt},
  };
  for (const Case& c : cases) {
    auto context = load_note_block_context(conn_, c.block);
    ASSERT_TRUE(context) << c.block;
    EXPECT_EQ(*context, c.expected) << c.block;
  }
}

TEST_F(EntitySnapshotsTest, MessageContextCarriesTheThreadBook) {
  // No books are inserted, so "b1" can only come from the thread's column. "m2" names the thread
  // "t9", which has no row, and must still be found.
  exec(
      "INSERT INTO ask_book_threads(uuid, related_book_uuid, created_at, updated_at) VALUES "
      "('t1', 'b1', 1, 1);"
      "INSERT INTO ask_book_messages(message_uuid, thread_uuid, role, content, created_at, "
      "updated_at) VALUES ('m1', 't1', 'user', '', 1, 1), ('m2', 't9', 'user', '', 1, 1)");
  EXPECT_EQ(*load_ask_book_message_context(conn_, "m1"),
            (AskBookMessageContext{"t1", std::string("b1")}));
  EXPECT_EQ(*load_ask_book_message_context(conn_, "m2"),
            (AskBookMessageContext{"t9", std::nullopt}));
  EXPECT_EQ(*load_ask_book_message_context(conn_, "m3"), std::nullopt);
}

TEST(TtsProgressComparisonKey, RemovedProgressComparesAlikeWhateverItHeld) {
  // Every field is filled on purpose, to show that none of them reaches the key once `removed` is
  // set.
  TtsProgressView removed{true, 3u, "loc", "m", "h", 50, 60};
  EXPECT_EQ(tts_progress_comparison_key(removed), "[true,null,null,null,null,null]");
  TtsProgressView live{false, 3u, "loc", std::nullopt, "h", 50, 60};
  EXPECT_EQ(tts_progress_comparison_key(live), R"([false,3,"loc",null,"h",60])");
  // Covers the other side of both choices: no section gives null instead of a number, and with
  // `other_time` down at 10 the `updated_at` of 50 is now the later time.
  live.section_index.reset();
  live.other_time = 10;
  EXPECT_EQ(tts_progress_comparison_key(live), R"([false,null,"loc",null,"h",50])");
}

TEST(AppliedKeyTally, CountsEveryKeyAndListsEachOnceInFirstSeenOrder) {
  AppliedKeyTally tally;
  // The second "b" raises the count to 3 but adds no key, and "b" stays ahead of "a" because the
  // list is not sorted.
  for (const char* key : {"b", "a", "b"}) record_applied_key(tally, key);
  EXPECT_EQ(tally.count, 3);
  EXPECT_EQ(tally.keys, (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace bq::sync::local_state
