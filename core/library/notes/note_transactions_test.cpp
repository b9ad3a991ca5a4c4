/*
 * Drives the save and delete transactions from start to finish and checks the stored rows, the
 * returned outcome and the recorded sync intents together. Most tests begin with `three_blocks`,
 * which gives a note with a known block list and an empty intent table, so an intent found later
 * comes from the call under test. Table-driven cases then describe an input and the block order
 * and intent keys it should leave. Failures are checked by reading the rows back, to show that the
 * transaction kept nothing.
 */
#include "core/library/notes/note_transactions.h"

#include <gtest/gtest.h>

#include "core/library/notes/notes_test_support.h"

namespace bq::library::notes {
namespace {

using test_support::block;
using test_support::excerpt_payload;

// Adds a book for the notes to belong to and helpers for a known starting note and for reading
// block order.
class NoteTransactionsTest : public test_support::NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    add_book("book-1", "Book", 1);
  }

  // A saved note with blocks A, B and C; the intents of its creation are
  // cleared.
  std::string three_blocks() {
    // The uuids A, B and C are reused on every call. Blocks left from an earlier note would be
    // refused as belonging to another note, or stay deleted, so the rows are really removed first.
    exec("DELETE FROM note_blocks");
    auto created =
        save(std::nullopt, input("<div>x</div>", {block("A"), block("B"), block("C")}, "book-1"));
    exec("DELETE FROM cloud_sync_intents");
    return created.detail.note.uuid;
  }

  // Each entry is a uuid followed by its sort order, so "b20" is block b2 at 0 and "b11" is block
  // b1 at 1.
  std::vector<std::string> order(const NoteDetail& detail) {
    std::vector<std::string> out;
    for (const auto& b : detail.blocks) out.push_back(b.block_uuid + std::to_string(b.sort_order));
    return out;
  }
};

// Merge mode is passed on purpose: for a new note the blocks are still written as the whole list.
// They keep the input order b2, b1 in the note, while the intent's keys are sorted.
TEST_F(NoteTransactionsTest, CreateWritesTheNoteItsBlocksAndOneIntent) {
  const auto outcome =
      save(std::nullopt, input("<div>x</div>", {block("b2"), block("b1")}, "book-1"),
           /*replace=*/false);
  EXPECT_TRUE(outcome.created);
  EXPECT_TRUE(outcome.changed);
  EXPECT_EQ(order(outcome.detail), (std::vector<std::string>{"b20", "b11"}));
  ASSERT_EQ(outcome.changes.notes.size(), 1u);
  EXPECT_EQ(outcome.changes.notes[0].entity_uuid, outcome.detail.note.uuid);
  EXPECT_EQ(outcome.changes.notes[0].owner_book_uuids, (std::vector<std::string>{"book-1"}));
  EXPECT_TRUE(outcome.changes.ai_profile_changed);
  const std::string n = outcome.detail.note.uuid;
  ASSERT_EQ(intents().size(), 1u);
  EXPECT_EQ(intents()[0].entity_keys,
            (std::vector<std::string>{"note:" + n, "note_block:b1", "note_block:b2"}));
  EXPECT_EQ(intents()[0].coalesce_key, "note:" + n);
  EXPECT_EQ(intents()[0].reason, "structured_push");
  EXPECT_EQ(intents()[0].scopes, (std::vector<std::string>{"account", "notes"}));
}

// Every case saves over a fresh A, B, C list with the same content, type and book, so the blocks
// alone decide the result. Where a merge changes something, the intent names every block of the
// merged list. In a replacing list with A at 0 and again at 2, the later position wins, which
// leaves B at 1 and A at 2 with no block at 0.
TEST_F(NoteTransactionsTest, WhatCountsAsAChange) {
  struct Case {
    std::string name;
    std::vector<NoteBlockUpsert> blocks;
    bool replace;
    bool changed;
    std::vector<std::string> order;  // after the save
    std::vector<std::string> keys;   // block keys of the intent
  };
  const std::vector<Case> cases = {
      {"same list, replace",
       {block("A"), block("B"), block("C")},
       true,
       false,
       {"A0", "B1", "C2"},
       {}},
      {"other order, replace",
       {block("C"), block("A"), block("B")},
       true,
       true,
       {"C0", "A1", "B2"},
       {"A", "B", "C"}},
      {"other order, merge",
       {block("C"), block("A"), block("B")},
       false,
       false,
       {"A0", "B1", "C2"},
       {}},
      {"empty list, merge", {}, false, false, {"A0", "B1", "C2"}, {}},
      {"empty list, replace", {}, true, true, {}, {"A", "B", "C"}},
      {"one changed block, merge",
       {block("B", "paragraph", "{\"x\":1}")},
       false,
       true,
       {"A0", "B1", "C2"},
       {"A", "B", "C"}},
      {"one changed block, replace",
       {block("B", "paragraph", "{\"x\":1}")},
       true,
       true,
       {"B0"},
       {"A", "B", "C"}},
      {"new block, merge",
       {block("D")},
       false,
       true,
       {"A0", "B1", "C2", "D3"},
       {"A", "B", "C", "D"}},
      {"repeated uuid, replace",
       {block("A", "t1"), block("B"), block("A", "t2")},
       true,
       true,
       {"B1", "A2"},
       {"A", "B", "C"}},
      {"repeated uuid, merge",
       {block("A", "t1"), block("A", "t2")},
       false,
       true,
       {"A0", "B1", "C2"},
       {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    const std::string n = three_blocks();
    // The real time is noted and the row is then set to 5. An unchanged save must leave the 5, and
    // a changed one must bring the time back to at least the noted value.
    const int64_t before = count("SELECT MAX(updated_at) FROM notes");
    exec("UPDATE notes SET updated_at = 5");
    const auto outcome = save(n, input("<div>x</div>", c.blocks, "book-1"), c.replace);
    EXPECT_FALSE(outcome.created) << c.name;
    EXPECT_EQ(outcome.changed, c.changed) << c.name;
    EXPECT_EQ(order(outcome.detail), c.order) << c.name;
    if (!c.changed) {
      EXPECT_TRUE(intents().empty()) << c.name;
      EXPECT_TRUE(outcome.changes.notes.empty()) << c.name;
      EXPECT_EQ(count("SELECT updated_at FROM notes WHERE uuid = '" + n + "'"), 5) << c.name;
      continue;
    }
    EXPECT_GE(count("SELECT updated_at FROM notes WHERE uuid = '" + n + "'"), before) << c.name;
    // The note's own key comes first, followed by the block keys in uuid order.
    std::vector<std::string> keys{"note:" + n};
    for (const auto& k : c.keys) keys.push_back("note_block:" + k);
    ASSERT_EQ(intents().size(), 1u) << c.name;
    EXPECT_EQ(intents()[0].entity_keys, keys) << c.name;
  }
}

// Both entries for A fall on its stored place at index 0, and the second one's type t2 is what
// remains.
TEST_F(NoteTransactionsTest, RepeatedUuidKeepsTheLaterPayload) {
  const std::string n = three_blocks();
  auto outcome = save(n, input("<div>x</div>", {block("A", "t1"), block("A", "t2")}), false);
  EXPECT_EQ(outcome.detail.blocks[0].block_type, "t2");
}

// With an empty list in merge mode the three blocks stay and no block key reaches the intent. The
// cases run in turn on one note, each starting from what the last one left: the second differs
// from the first only in having no book.
TEST_F(NoteTransactionsTest, FieldsAloneAreAChange) {
  const std::string n = three_blocks();
  struct Case {
    std::string name;
    NoteInput in;
  };
  NoteInput title = input("<div>x</div>", {}, "book-1");
  title.title = "T";
  NoteInput type = input("<div>x</div>", {}, "book-1");
  type.note_type = "plain";
  const std::vector<Case> cases = {
      {"content", input("<div>y</div>", {}, "book-1")},
      {"detached from its book", input("<div>y</div>")},
      {"title", title},
      {"type", type},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM cloud_sync_intents");
    const auto outcome = save(n, c.in, false);
    EXPECT_TRUE(outcome.changed) << c.name;
    EXPECT_EQ(outcome.detail.blocks.size(), 3u) << c.name;
    ASSERT_EQ(intents().size(), 1u) << c.name;
    EXPECT_EQ(intents()[0].entity_keys, (std::vector<std::string>{"note:" + n})) << c.name;
  }
  // A title of spaces and a blank type are the stored NULL and rich type.
  NoteInput blank = input("<div>x</div>", {}, "book-1");
  blank.title = "  ";
  blank.note_type = " ";
  // The first save brings the note to the normalized state. The second sends the same blanks again
  // and must find nothing to write, which holds only if the input is normalized before it is
  // compared.
  save(n, blank, false);
  exec("DELETE FROM cloud_sync_intents");
  EXPECT_FALSE(save(n, blank, false).changed);
}

// Doubling turns the orders 0, 1, 2 into 0, 2, 4. The uuids, types and payloads still match, so
// B's 2 against its position 1 is what makes this a change.
TEST_F(NoteTransactionsTest, ReplaceRenumbersNonContiguousOrders) {
  const std::string n = three_blocks();
  exec("UPDATE note_blocks SET sort_order = sort_order * 2");
  const auto outcome =
      save(n, input("<div>x</div>", {block("A"), block("B"), block("C")}, "book-1"));
  EXPECT_TRUE(outcome.changed);
  EXPECT_EQ(order(outcome.detail), (std::vector<std::string>{"A0", "B1", "C2"}));
}

// Covers refusals before the transaction, inside it, and at the recording of the intent. After
// each kind the content, the owners and the row counts must be as they were.
TEST_F(NoteTransactionsTest, FailuresLeaveNothing) {
  const std::string n = three_blocks();
  insert_note("other", 1);
  insert_block("theirs", "other", "paragraph", "{}");
  struct Case {
    std::string name;
    std::optional<std::string> uuid;
    std::vector<NoteBlockUpsert> blocks;
    std::string error;
    std::optional<std::string> title;
  };
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // just "Log".
  const std::string nul_title("Log\0book", 8);
  const char* nul_error = "note title cannot contain a NUL character";
  const std::vector<Case> cases = {
      {"empty uuid", "", {}, "note not found"},
      {"unknown uuid", "nobody", {}, "note not found"},
      {"another note's block", n, {block("theirs")}, "note block theirs belongs to another note"},
      {"title with NUL", n, {block("A")}, nul_error, nul_title},
      {"new note, title with NUL", std::nullopt, {block("N")}, nul_error, nul_title},
      {"title of NUL only", n, {}, nul_error, std::string(1, '\0')},
  };
  const int64_t notes_before = count("SELECT COUNT(*) FROM notes");
  for (const auto& c : cases) {
    NoteInput note = input("<div>new</div>", c.blocks);
    note.title = c.title;
    auto outcome = save_note_document_rows(conn_, c.uuid, std::move(note), true, now_);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().display(), c.error) << c.name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), notes_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_blocks WHERE block_uuid = 'N'"), 0);
  EXPECT_EQ(text("SELECT content FROM notes WHERE uuid = '" + n + "'"), "<div>x</div>");
  EXPECT_EQ(text("SELECT note_uuid FROM note_blocks WHERE block_uuid = 'theirs'"), "other");

  // From here on recording an intent fails. That is the last write before the commit, so both the
  // update and the new note must be undone although their rows were written.
  fail_intents();
  auto refused = save_note_document_rows(conn_, n, input("<div>new</div>"), false, now_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text("SELECT content FROM notes WHERE uuid = '" + n + "'"), "<div>x</div>");
  EXPECT_FALSE(save_note_document_rows(conn_, std::nullopt, input("<div>a</div>"), true, now_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE content = '<div>a</div>'"), 0);

  // Saving works again without the trigger, so the refusal after the next statement is due to the
  // note being deleted.
  exec("DROP TRIGGER refuse_intents");
  save(n, input("<div>x</div>"), false);
  exec("UPDATE notes SET deleted_at = 9 WHERE uuid = '" + n + "'");
  EXPECT_FALSE(save_note_document_rows(conn_, n, input("<div>y</div>"), false, now_));
}

// The saved note's evidence e1 must become inactive, while the highlight's evidence e2 must not be
// touched.
TEST_F(NoteTransactionsTest, SavingRetiresTheNotesProfileEvidence) {
  const std::string n = three_blocks();
  exec(
      "INSERT INTO user_profile_evidence(uuid, source_type, source_id, occurred_at, captured_at, "
      "base_weight, half_life_days) VALUES('e1', 'note_user_text', 'note:" +
      n + ":content', 1, 1, 1, 1), ('e2', 'highlight', 'highlight:reader:x', 1, 1, 1, 1)");
  save(n, input("<div>changed</div>"), false);
  EXPECT_EQ(count("SELECT active FROM user_profile_evidence WHERE uuid = 'e1'"), 0);
  EXPECT_EQ(count("SELECT active FROM user_profile_evidence WHERE uuid = 'e2'"), 1);
}

// C is already deleted when the note goes, so the intent names A and B only. A note without blocks
// still records an intent with its own key.
TEST_F(NoteTransactionsTest, DeleteRecordsTheBlocksThatWereLive) {
  const std::string n = three_blocks();
  exec("UPDATE note_blocks SET deleted_at = 3 WHERE block_uuid = 'C'");
  auto batch = delete_note_rows(conn_, n, now_);
  ASSERT_TRUE(batch) << batch.error().chain();
  ASSERT_EQ(batch->notes.size(), 1u);
  EXPECT_EQ(batch->notes[0].owner_book_uuids, (std::vector<std::string>{"book-1"}));
  ASSERT_EQ(intents().size(), 1u);
  EXPECT_EQ(intents()[0].entity_keys,
            (std::vector<std::string>{"note:" + n, "note_block:A", "note_block:B"}));
  // A deleted note is reported like one that never existed.
  auto again = delete_note_rows(conn_, n, now_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "note not found");

  const auto bare = save(std::nullopt, input("<div>y</div>"));
  exec("DELETE FROM cloud_sync_intents");
  ASSERT_TRUE(delete_note_rows(conn_, bare.detail.note.uuid, now_));
  EXPECT_EQ(intents()[0].entity_keys, (std::vector<std::string>{"note:" + bare.detail.note.uuid}));
}

// The number of distinct live highlights decides, not the number of excerpts: "h1" and " h1 " are
// one highlight once trimmed. The excerpts in these cases all carry the range of h1, yet h1 stays
// where it is not named, so a matching range alone does not link them.
TEST_F(NoteTransactionsTest, ThoughtDeletionTakesTheOneQuotedHighlight) {
  add_highlight("h1", "book-1", "epubcfi(/6/2)", 10);
  add_highlight("h2", "book-1", "epubcfi(/6/4)", 10);
  add_highlight("gone", "book-1", "epubcfi(/6/8)", 10, "yellow", "highlight", 11);
  struct Case {
    std::string name;
    std::vector<std::optional<std::string>> quoted;
    std::optional<std::string> deleted;
  };
  const std::vector<Case> cases = {
      {"two excerpts of one highlight", {"h1", " h1 "}, "h1"},
      {"two highlights", {"h1", "h2"}, std::nullopt},
      {"only a deleted highlight", {"gone"}, std::nullopt},
      {"an unknown highlight", {"nowhere"}, std::nullopt},
      {"no highlight", {std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The first case deletes h1, so both highlights are revived before each case to keep the cases
    // independent.
    exec("UPDATE book_highlights SET deleted_at = NULL WHERE uuid IN ('h1', 'h2')");
    std::vector<NoteBlockUpsert> blocks;
    for (size_t i = 0; i < c.quoted.size(); ++i) {
      const std::optional<std::string_view> h =
          c.quoted[i] ? std::optional<std::string_view>(*c.quoted[i]) : std::nullopt;
      // The case name is part of the block uuid, since a uuid used by an earlier case belongs to
      // that case's deleted note.
      blocks.push_back(block(c.name + std::to_string(i), "book_excerpt",
                             excerpt_payload("book-1", h, "epubcfi(/6/2)")));
    }
    const auto created = save(std::nullopt, input("<div>x</div>", blocks, "book-1"));
    exec("DELETE FROM cloud_sync_intents");
    auto deletion = delete_thought_note_rows(conn_, created.detail.note.uuid, now_);
    ASSERT_TRUE(deletion) << c.name << ": " << deletion.error().chain();
    EXPECT_EQ(deletion->deleted_highlight_uuid, c.deleted) << c.name;
    const auto keys = intent_keys();
    if (c.deleted) {
      EXPECT_EQ(deletion->changes.highlight_book_uuids, (std::vector<std::string>{"book-1"}))
          << c.name;
      EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE uuid = 'h1' AND deleted_at IS "
                      "NOT NULL"),
                1)
          << c.name;
      // Two separate intents are expected, the highlight's before the note's.
      ASSERT_EQ(keys.size(), 2u) << c.name;
      EXPECT_EQ(keys[0], (std::vector<std::string>{"highlight:h1"})) << c.name;
    } else {
      EXPECT_TRUE(deletion->changes.highlight_book_uuids.empty()) << c.name;
      EXPECT_EQ(count("SELECT COUNT(*) FROM book_highlights WHERE uuid IN ('h1', 'h2') AND "
                      "deleted_at IS NULL"),
                2)
          << c.name;
      EXPECT_EQ(keys.size(), 1u) << c.name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE uuid = '" + created.detail.note.uuid +
                    "' AND deleted_at IS NULL"),
              0)
        << c.name;
  }
  auto missing = delete_thought_note_rows(conn_, "nobody", now_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "note not found");
}

}  // namespace
}  // namespace bq::library::notes
