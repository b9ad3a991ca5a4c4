/*
 * Runs the row operations of a note against a test database and checks both what they return and
 * what the tables hold afterwards. Rows are mostly planted with the fixture's SQL helpers, one
 * function is called, and the result is read back through `live` or a direct query, so
 * soft-deleted rows can be seen too. The merge test touches no rows, since that function works on
 * plain vectors.
 */
#include "core/library/notes/note_store.h"

#include <gtest/gtest.h>

#include "core/library/notes/notes_test_support.h"

namespace bq::library::notes {
namespace {

using test_support::block;

// Adds a compact view of a note's block list to the shared fixture.
class NoteStoreTest : public test_support::NotesTest {
 protected:
  // Joins each live block's uuid and sort order, so block B at position 0 reads "B0" and one
  // comparison covers both membership and numbering.
  std::vector<std::string> live(std::string_view note) {
    std::vector<std::string> out;
    const auto blocks = db::list_note_blocks(conn_, note).value();
    for (const auto& b : blocks) {
      out.push_back(b.block_uuid + std::to_string(b.sort_order));
    }
    return out;
  }
};

// Title and type are trimmed, while the spaces around the content and the book uuid must survive.
// Character 14 of a 36-character uuid is its version digit, here 4.
TEST_F(NoteStoreTest, InputIsNormalisedOnInsert) {
  struct Case {
    std::optional<std::string> title;
    std::string type;
    std::optional<std::string> stored_title;
    std::string stored_type;
  };
  const std::vector<Case> cases = {
      {"   ", "", std::nullopt, "note_v2_rich_blocks"},
      {std::nullopt, " \t", std::nullopt, "note_v2_rich_blocks"},
      {"  Title ", "  plain  ", "Title", "plain"},
  };
  for (const auto& c : cases) {
    NoteInput in = input(" <div> kept </div> ", {}, " b-1 ");
    in.title = c.title;
    in.note_type = c.type;
    auto detail = insert_note_with_blocks(conn_, in);
    ASSERT_TRUE(detail) << detail.error().chain();
    EXPECT_EQ(detail->note.title, c.stored_title);
    EXPECT_EQ(detail->note.note_type, c.stored_type);
    EXPECT_EQ(detail->note.content, " <div> kept </div> ");
    EXPECT_EQ(detail->note.related_book_uuid, " b-1 ");
    EXPECT_EQ(detail->note.uuid.size(), 36u);
    EXPECT_EQ(detail->note.uuid[14], '4');
    EXPECT_EQ(detail->note.created_at, detail->note.updated_at);
  }
}

// B is new and takes 0, A moves from 0 to 1, and C is left out and so soft-deleted with a pending
// sync status. The touched list is in uuid order, not list order.
TEST_F(NoteStoreTest, WritingAListRenumbersAndRemovesTheRest) {
  insert_note("n", 1);
  insert_block("A", "n", "paragraph", "a", 0);
  insert_block("C", "n", "paragraph", "c", 1);
  auto touched = write_note_blocks(conn_, "n", {block("B"), block("A")});
  ASSERT_TRUE(touched) << touched.error().chain();
  EXPECT_EQ(*touched, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(live("n"), (std::vector<std::string>{"B0", "A1"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_blocks WHERE block_uuid = 'C' AND deleted_at IS NOT "
                  "NULL AND sync_status = 'pending'"),
            1);

  // C was removed by the first write, so emptying the list reports just A and B.
  touched = write_note_blocks(conn_, "n", {});
  ASSERT_TRUE(touched);
  EXPECT_EQ(*touched, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(live("n").empty());
}

// Writing a deleted block's uuid neither revives it nor changes its payload, yet the uuid is still
// reported as touched.
TEST_F(NoteStoreTest, DeletedBlocksStayDeletedAndForeignBlocksAreRefused) {
  insert_note("n", 1);
  insert_note("other", 1);
  insert_block("gone", "n", "paragraph", "old", 0, 1, /*deleted=*/true);
  insert_block("theirs", "other", "paragraph", "t", 0);
  auto touched = write_note_blocks(conn_, "n", {block("gone", "paragraph", "new")});
  ASSERT_TRUE(touched);
  EXPECT_EQ(*touched, (std::vector<std::string>{"gone"}));
  EXPECT_EQ(text("SELECT payload_json FROM note_blocks WHERE block_uuid = 'gone'"), "old");
  EXPECT_TRUE(live("n").empty());

  // Another note's live block is never taken over.
  auto taken = write_note_blocks(conn_, "n", {block("theirs")});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().display(), "note block theirs belongs to another note");
  EXPECT_EQ(text("SELECT note_uuid FROM note_blocks WHERE block_uuid = 'theirs'"), "other");

  // This function has its own error for an unknown note, not "note not found"; the save path looks
  // the note up first.
  auto missing = write_note_blocks(conn_, "nobody", {block("x")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Query returned no rows");
}

// X comes first in the input but is appended last, because A and B keep their stored places. A
// takes both the new type and the new payload.
TEST_F(NoteStoreTest, MergeKeepsEveryStoredBlock) {
  std::vector<NoteBlock> stored(2);
  stored[0].block_uuid = "A";
  stored[0].block_type = "t";
  stored[0].payload_json = "old";
  stored[1].block_uuid = "B";
  stored[1].block_type = "t";
  stored[1].payload_json = "b";
  const auto merged = merge_note_blocks(stored, {block("X", "t", "x"), block("A", "u", "new")});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0], block("A", "u", "new"));
  EXPECT_EQ(merged[1], block("B", "t", "b"));
  EXPECT_EQ(merged[2], block("X", "t", "x"));
}

TEST_F(NoteStoreTest, SoftDeleteAndLoad) {
  insert_note("bare", 1);
  auto removed = soft_delete_note_and_blocks(conn_, "bare");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE uuid = 'bare' AND deleted_at IS NOT NULL"), 1);
  auto loaded = get_note_or_fail(conn_, "bare");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "note not found");

  // Blocks z and a are stored at 0 and 1 but come back sorted by uuid; the block that was already
  // deleted is not reported.
  insert_note("full", 1);
  insert_block("z", "full", "paragraph", "z", 0);
  insert_block("a", "full", "paragraph", "a", 1);
  insert_block("old", "full", "paragraph", "o", 2, 1, /*deleted=*/true);
  removed = soft_delete_note_and_blocks(conn_, "full");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<std::string>{"a", "z"}));
  EXPECT_FALSE(soft_delete_note_and_blocks(conn_, "never"));
}

}  // namespace
}  // namespace bq::library::notes
