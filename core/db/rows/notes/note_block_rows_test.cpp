/*
 * Checks saving, soft-deleting and listing of note blocks by calling the functions through conn_
 * and then reading the table back with plain SQL. Each test starts with the live notes n1 and n2
 * and the deleted note dead. Blocks come from upsert_note_blocks, or from direct inserts where a
 * test needs chosen stamps, sync states or deletions. Two tests also trace the statements that
 * run, to see how id lists are bound and split.
 */
#include "core/db/rows/notes/note_block_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::LibraryTest;
using test_support::StatementTrace;

class NoteBlockRowsTest : public LibraryTest {
 protected:
  // The base set-up runs first because add_note already needs the database. The row for dead
  // exists with deleted_at set, which is a different case from a note with no row at all.
  void SetUp() override {
    LibraryTest::SetUp();
    add_note("n1");
    add_note("n2");
    add_note("dead", /*deleted=*/true);
  }

  // The uuid is pasted into a quoted SQL literal, so it must not contain a single quote.
  void add_note(std::string_view uuid, bool deleted = false) {
    exec(
        fmt::format("INSERT INTO notes (uuid, content, created_at, updated_at, deleted_at) "
                    "VALUES ('{}', '', 1, 1, {})",
                    uuid, deleted ? "1" : "NULL"));
  }

  static NoteBlockUpsert block(std::string uuid, std::string type = "paragraph") {
    return {std::move(uuid), std::move(type), "{\"text\":\"t\"}"};
  }

  // Joins each live block's uuid and stored position, so one comparison checks both the order and
  // the numbering: block C saved first reads as "C0".
  std::vector<std::string> live_order(std::string_view note) {
    std::vector<std::string> out;
    const auto blocks = list_note_blocks(conn_, note).value();
    for (const auto& b : blocks) {
      out.push_back(fmt::format("{}{}", b.block_uuid, b.sort_order));
    }
    return out;
  }
};

TEST_F(NoteBlockRowsTest, ReplacingTheListReordersAndSoftDeletesTheRest) {
  const std::vector<NoteBlockUpsert> first = {block("A"), block("B"), block("C")};
  ASSERT_TRUE(upsert_note_blocks(conn_, "n1", first));
  EXPECT_EQ(live_order("n1"), (std::vector<std::string>{"A0", "B1", "C2"}));

  // After this save B is still live with its old position 1, the same as A's new one. Only the
  // soft delete that follows takes it out of the list.
  const std::vector<NoteBlockUpsert> second = {block("C"), block("A")};
  ASSERT_TRUE(upsert_note_blocks(conn_, "n1", second));
  auto removed = soft_delete_note_blocks_except(conn_, "n1", std::vector<std::string>{"C", "A"});
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_EQ(*removed, (std::vector<std::string>{"B"}));
  EXPECT_EQ(live_order("n1"), (std::vector<std::string>{"C0", "A1"}));
  // The comparison yields 1 only when both stamps are set and equal; a NULL deleted_at would make
  // it NULL.
  EXPECT_EQ(integer("SELECT deleted_at = updated_at FROM note_blocks WHERE block_uuid = 'B'"), 1);
}

// A soft-deleted child is never revived, and no child lands on a deleted note.
TEST_F(NoteBlockRowsTest, NeverRevivesDeletedBlocksNorAttachesToDeletedNotes) {
  // Both rows start as 'synced', so a write that only marked a row for syncing would still show up
  // in the snapshot below.
  exec(
      "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, sort_order, "
      "created_at, updated_at, deleted_at, sync_status) "
      "VALUES ('old', 'n1', 'paragraph', 'p', 4, 1, 2, 2, 'synced'), "
      "('moving', 'n2', 'paragraph', 'p', 0, 1, 1, NULL, 'synced')");
  // COALESCE is needed because joining a NULL with || gives NULL, and group_concat skips NULLs:
  // the live row would vanish from the snapshot.
  const std::string before =
      text(
          "SELECT group_concat(block_uuid || note_uuid || payload_json || sort_order || "
          "updated_at || COALESCE(deleted_at, '-') || sync_status, ';') FROM note_blocks")
          .value();

  struct Case {
    std::string note;
    NoteBlockUpsert block;
    bool ok;
  };
  // The flag tells whether the call succeeds, not whether it writes. Saving onto a deleted block
  // succeeds and changes nothing, while a deleted or absent note is an error.
  const Case cases[] = {
      {"n1", {"old", "paragraph", "new"}, true},     // deleted block: left as it is
      {"dead", {"fresh", "paragraph", "x"}, false},  // deleted note: refused
      {"dead", {"moving", "paragraph", "x"}, false},
      {"missing", {"fresh", "paragraph", "x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note + "/" + c.block.block_uuid);
    auto st = upsert_note_blocks(conn_, c.note, std::vector<NoteBlockUpsert>{c.block});
    EXPECT_EQ(static_cast<bool>(st), c.ok);
    // A deleted note and an absent one give the same error code, so a caller can't tell them apart
    // by it.
    if (!st) {
      EXPECT_EQ(st.error().code, kQueryReturnedNoRowsCode);
    }
  }
  EXPECT_EQ(text("SELECT group_concat(block_uuid || note_uuid || payload_json || sort_order || "
                 "updated_at || COALESCE(deleted_at, '-') || sync_status, ';') FROM note_blocks"),
            before);
  // The only block of n1 is the deleted 'old', so the list is empty although the upsert above
  // succeeded.
  EXPECT_TRUE(list_note_blocks(conn_, "n1").value().empty());
  // The delete call also fails for a deleted note, instead of reporting that nothing was removed.
  EXPECT_FALSE(soft_delete_note_blocks_except(conn_, "dead", {}));

  // A live block of a live note moves to the note it is saved with.
  ASSERT_TRUE(upsert_note_blocks(conn_, "n1", std::vector<NoteBlockUpsert>{block("moving")}));
  // The position is the index in the list just saved, here 0, and the former 'synced' state gives
  // way to 'pending'.
  EXPECT_EQ(live_order("n1"), (std::vector<std::string>{"moving0"}));
  EXPECT_EQ(text("SELECT sync_status FROM note_blocks WHERE block_uuid = 'moving'"), "pending");
}

TEST_F(NoteBlockRowsTest, EmptyKeepListDeletesAllAndStampsAlwaysGrow) {
  // One block carries a stamp from a device whose clock runs ahead.
  exec(
      "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, created_at, "
      "updated_at) VALUES ('z', 'n1', 'paragraph', 'p', 1, 4000000000), "
      "('m', 'n1', 'paragraph', 'p', 1, 5), ('other', 'n2', 'paragraph', 'p', 1, 5)");
  // With nothing to keep, both live blocks of n1 go, and they come back sorted by uuid although
  // 'z' was inserted first.
  auto removed = soft_delete_note_blocks_except(conn_, "n1", {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<std::string>{"m", "z"}));
  // The stored 4000000000 is ahead of the clock, so the new stamp is one more than the old. For
  // 'm', stored as 5, the clock is already larger.
  EXPECT_EQ(integer("SELECT updated_at FROM note_blocks WHERE block_uuid = 'z'"), 4000000001);
  EXPECT_EQ(integer("SELECT deleted_at FROM note_blocks WHERE block_uuid = 'z'"), 4000000001);
  EXPECT_GT(integer("SELECT updated_at FROM note_blocks WHERE block_uuid = 'm'").value(), 5);
  // The one block left is 'other', which belongs to n2 and must not be touched.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM note_blocks WHERE deleted_at IS NULL"), 1);

  // Nothing left to delete: nothing changes.
  EXPECT_TRUE(soft_delete_note_blocks_except(conn_, "n1", {}).value().empty());
  // Rows already deleted must not be stamped again; a second stamping would move this value past
  // 4000000001.
  EXPECT_EQ(integer("SELECT updated_at FROM note_blocks WHERE block_uuid = 'z'"), 4000000001);
}

TEST_F(NoteBlockRowsTest, KeepListWithDuplicatesBindsEachEntry) {
  const std::vector<NoteBlockUpsert> blocks = {block("A"), block("B"), block("C")};
  ASSERT_TRUE(upsert_note_blocks(conn_, "n1", blocks));
  // Tracing starts after the upsert, so only the statements of the delete call are counted.
  StatementTrace trace(conn_);
  auto removed = soft_delete_note_blocks_except(conn_, "n1", std::vector<std::string>{"A", "A"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<std::string>{"B", "C"}));
  const auto updates = trace.containing("UPDATE note_blocks");
  ASSERT_EQ(updates.size(), 1u);
  // The traced text shows the bound values in place. The repeated A appears twice, so the
  // placeholders match the list's length and not its distinct uuids.
  EXPECT_NE(updates[0].find("NOT IN ('A','A')"), std::string::npos) << updates[0];
}

TEST_F(NoteBlockRowsTest, ContentBlocksOfManyNotesRunInChunksAndSkipOtherTypes) {
  // 'e2' is inserted before 'e1' but has the later position, so insertion order would give the
  // wrong result. 'p1' has an unwanted type and 'gone' is deleted.
  exec(
      "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, sort_order, "
      "created_at, updated_at, deleted_at) VALUES "
      "('e2', 'n2', 'book_excerpt', 'p', 1, 1, 1, NULL), "
      "('e1', 'n2', 'ai_response', 'p', 0, 1, 1, NULL), "
      "('p1', 'n2', 'paragraph', 'p', 2, 1, 1, NULL), "
      "('gone', 'n2', 'book_excerpt', 'p', 3, 1, 1, 1), "
      "('x1', 'n1', 'book_excerpt', 'p', 0, 1, 1, NULL)");
  std::vector<std::string> ids;
  // With these 999 unknown ids, n2 is the 1000th entry and n1 the 1001st, which splits into chunks
  // of 500, 500 and 1.
  for (int i = 0; i < 999; ++i) ids.push_back(fmt::format("none{}", i));
  ids.push_back("n2");
  ids.push_back("n1");
  StatementTrace trace(conn_);
  auto blocks = list_content_blocks_for_notes(conn_, ids);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(trace.containing("FROM note_blocks").size(), 3u);
  std::vector<std::string> got;
  for (const auto& b : *blocks) got.push_back(b.block_uuid);
  // n2 sits in the second chunk, n1 in the third: chunk order wins.
  EXPECT_EQ(got, (std::vector<std::string>{"e1", "e2", "x1"}));
  EXPECT_TRUE(list_content_blocks_for_notes(conn_, {}).value().empty());
}

TEST_F(NoteBlockRowsTest, LiveBlocksOfOtherNotes) {
  exec(
      "INSERT INTO note_blocks (block_uuid, note_uuid, block_type, payload_json, created_at, "
      "updated_at, deleted_at) VALUES ('mine', 'n1', 'p', 'p', 1, 1, NULL), "
      "('theirs', 'n2', 'p', 'p', 1, 1, NULL), ('buried', 'n2', 'p', 'p', 1, 1, 3)");
  // One id for each case: another note's live block, this note's own, a deleted one, one with no
  // row, and a repeat of the first.
  auto found = list_live_blocks_of_other_notes(
      conn_, "n1", std::vector<std::string>{"theirs", "mine", "buried", "new", "theirs"});
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(*found, (std::vector<std::string>{"theirs"}));
  EXPECT_TRUE(list_live_blocks_of_other_notes(conn_, "n1", {}).value().empty());
}

}  // namespace
}  // namespace bq::db
