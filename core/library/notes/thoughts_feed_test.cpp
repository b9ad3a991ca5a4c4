/*
 * Tests the timeline against a real library database: which kinds are shown, page limits, tie
 * order, hiding of quoted highlights, grouping by book, and refusal of foreign cursors. The
 * fixture adds two books, and the tests insert notes and highlights with chosen times so that the
 * order is known. Single pages go through page(), while walk() follows the cursors to the end.
 */
#include "core/library/notes/thoughts_feed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "core/db/rows/row_test_support.h"
#include "core/library/notes/notes_test_support.h"
#include "core/library/queries/cursor_codec.h"

namespace bq::library::notes {
namespace {

using test_support::excerpt_payload;

ThoughtsQuery all_thoughts(bool grouped = false) { return {std::nullopt, grouped, true, true}; }

class ThoughtsFeedTest : public test_support::NotesTest {
 protected:
  // The feed joins highlights to books, so both books must exist before a test adds a highlight to
  // them.
  void SetUp() override {
    NotesTest::SetUp();
    add_book("B", "Book B", 1);
    add_book("C", "Book C", 1);
  }

  // "kind:uuid" of every entry of one page, in feed order (notes are put
  // back in feed order by their creation time and uuid).
  ThoughtsPage page(const ThoughtsQuery& query, const std::optional<std::string>& cursor = {}) {
    auto result = list_thoughts_feed_page(conn_, query, cursor);
    EXPECT_TRUE(result) << result.error().chain();
    // A failed call is reported and gives an empty page without a cursor, so walk() ends instead
    // of looping.
    return result ? std::move(*result) : ThoughtsPage{};
  }

  // Within a page the notes are listed first, then highlights, then books. Callers therefore
  // compare sets, sizes or membership, not positions.
  std::vector<std::string> walk(const ThoughtsQuery& query) {
    std::vector<std::string> out;
    std::optional<std::string> cursor;
    do {
      ThoughtsPage p = page(query, cursor);
      for (const auto& n : p.notes) out.push_back("note:" + n.note.uuid);
      for (const auto& h : p.highlights) out.push_back("highlight:" + h.highlight.uuid);
      for (const auto& b : p.books) out.push_back("book:" + b.book.uuid);
      EXPECT_EQ(p.has_more, p.next_cursor.has_value());
      cursor = p.next_cursor;
    } while (cursor);
    return out;
  }
};

TEST_F(ThoughtsFeedTest, FlagsChooseTheKinds) {
  insert_note("n1", 5, "B");
  add_highlight("h1", "B", "epubcfi(/2)", 5);
  struct Case {
    bool notes, highlights;
    size_t note_count, highlight_count;
  };
  // Note and highlight share time 5 and book B, so the flags alone decide what appears.
  for (const Case& c : std::vector<Case>{
           {false, false, 0, 0}, {true, false, 1, 0}, {false, true, 0, 1}, {true, true, 1, 1}}) {
    ThoughtsPage p = page({std::nullopt, false, c.notes, c.highlights});
    EXPECT_EQ(p.notes.size(), c.note_count);
    EXPECT_EQ(p.highlights.size(), c.highlight_count);
    EXPECT_TRUE(p.books.empty());
    EXPECT_FALSE(p.has_more);
    EXPECT_FALSE(p.next_cursor);
  }
}

TEST_F(ThoughtsFeedTest, PageSizeAndOrder) {
  // Times run from 100 to 149, so n49 is the newest and n00 the oldest. Exactly 50 entries must
  // not announce a next page.
  for (int i = 0; i < 50; ++i) insert_note(fmt::format("n{:02}", i), 100 + i, "B");
  ThoughtsPage fifty = page(all_thoughts());
  EXPECT_EQ(fifty.notes.size(), 50u);
  EXPECT_FALSE(fifty.has_more);
  EXPECT_FALSE(fifty.next_cursor);

  // A highlight at the time of the newest note comes first.
  add_highlight("h", "B", "epubcfi(/2)", 149);
  // There are now 51 entries. The first page holds h and n49 down to n01, which leaves n00 for the
  // second.
  ThoughtsPage first = page(all_thoughts());
  EXPECT_EQ(first.notes.size(), 49u);
  ASSERT_EQ(first.highlights.size(), 1u);
  ASSERT_TRUE(first.next_cursor);
  ThoughtsPage second = page(all_thoughts(), first.next_cursor);
  ASSERT_EQ(second.notes.size(), 1u);
  EXPECT_EQ(second.notes[0].note.uuid, "n00");
  EXPECT_FALSE(second.has_more);
  // Pins "notes" as the first key of the written JSON.
  EXPECT_EQ(json::write(second).substr(0, 10), R"({"notes":[)");
}

TEST_F(ThoughtsFeedTest, EveryEntryOnceAcrossPages) {
  std::set<std::string> expected;
  for (int i = 0; i < 180; ++i) {
    const std::string uuid = fmt::format("n{:03}", i);
    // Ten notes share each time, and below four highlights share each time from 0 to 9, so pages
    // end inside ties. The second page ends at time 8 after four highlights, n080 and n081; the
    // third must begin with n082.
    insert_note(uuid, i / 10, i % 2 ? std::optional<std::string_view>("B") : std::nullopt);
    expected.insert("note:" + uuid);
  }
  for (int i = 0; i < 40; ++i) {
    const std::string uuid = fmt::format("h{:03}", i);
    add_highlight(uuid, "C", fmt::format("epubcfi(/{})", i), i / 4);
    expected.insert("highlight:" + uuid);
  }
  const auto seen = walk(all_thoughts());
  // The size check catches an entry listed twice, which the set comparison alone would hide.
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
}

TEST_F(ThoughtsFeedTest, QuotedHighlightsShowThroughTheirNote) {
  add_highlight("h", "B", "epubcfi(/2)", 5);
  insert_note("n", 6, "B");
  // Excerpts that name no highlight, or hold no JSON, hide nothing.
  insert_block("plain", "n", "book_excerpt", excerpt_payload("B", std::nullopt, "epubcfi(/4)"), 1);
  insert_block("broken", "n", "book_excerpt", "{", 2);
  EXPECT_EQ(page(all_thoughts()).highlights.size(), 1u);
  // Hiding depends on a live quoting block in a live note. The steps below delete the block,
  // restore it, then delete the note, and the highlight must return after each deletion.
  insert_block("e", "n", "book_excerpt", excerpt_payload("B", "h", "epubcfi(/2)"));
  EXPECT_TRUE(page(all_thoughts()).highlights.empty());
  exec("UPDATE note_blocks SET deleted_at = 7 WHERE block_uuid = 'e'");
  EXPECT_EQ(page(all_thoughts()).highlights.size(), 1u);
  exec("UPDATE note_blocks SET deleted_at = NULL WHERE block_uuid = 'e'");
  exec("UPDATE notes SET deleted_at = 7 WHERE uuid = 'n'");
  EXPECT_EQ(page(all_thoughts()).highlights.size(), 1u);
}

TEST_F(ThoughtsFeedTest, GroupedByBook) {
  // Book B gets notes at 10, 11 and 12 and highlights at 30 and 20, so its one entry has a count
  // of 5 and the newest time, 30. The loose note stands alone, and the orphan is in neither group.
  for (int i = 0; i < 3; ++i) insert_note(fmt::format("b{}", i), 10 + i, "B");
  add_highlight("h1", "B", "epubcfi(/2)", 30);
  add_highlight("h2", "B", "epubcfi(/4)", 20);
  insert_note("loose", 25);
  insert_note("orphan", 40, "missing-book");
  ThoughtsPage grouped = page(all_thoughts(true));
  ASSERT_EQ(grouped.books.size(), 1u);
  EXPECT_EQ(grouped.books[0].book.uuid, "B");
  EXPECT_EQ(grouped.books[0].thought_count, 5u);
  EXPECT_EQ(grouped.books[0].timestamp, 30);
  ASSERT_EQ(grouped.notes.size(), 1u);
  EXPECT_EQ(grouped.notes[0].note.uuid, "loose");
  EXPECT_TRUE(grouped.highlights.empty());
  // Ungrouped, the note of a book that is not in the library is listed.
  const auto flat = walk(all_thoughts());
  EXPECT_NE(std::find(flat.begin(), flat.end(), "note:orphan"), flat.end());

  // One book: notes without a book are left out in both modes.
  const ThoughtsQuery of_b{"B", false, true, true};
  // The five are b0, b1, b2, h1 and h2.
  const auto only_b = walk(of_b);
  EXPECT_EQ(only_b.size(), 5u);
  EXPECT_EQ(std::find(only_b.begin(), only_b.end(), "note:loose"), only_b.end());
  EXPECT_TRUE(page({"B", true, true, true}).notes.empty());
}

TEST_F(ThoughtsFeedTest, CursorsMustMatchTheQuery) {
  // One note more than a page, so that the first page yields a cursor to alter.
  for (int i = 0; i < 51; ++i) insert_note(fmt::format("n{:02}", i), i);
  const std::string cursor = page(all_thoughts()).next_cursor.value();
  const std::string json = queries::base64url_decode(cursor).value();
  struct Case {
    std::string name;
    ThoughtsQuery query;
    std::string cursor;
    // A "?" accepts whatever error is returned; other texts must match exactly.
    std::string error;  // empty: accepted
  };
  // Edits the decoded JSON and encodes it again, so only the version differs. The 11 is the length
  // of "version":1 with its quotes.
  auto with_version = [&](std::string_view version) {
    std::string text = json;
    text.replace(text.find("\"version\":1"), 11, "\"version\":" + std::string(version));
    return queries::base64url_encode(text);
  };
  // The lowest bit of the last character never carries data when the
  // length is not a multiple of three.
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bad_bits = cursor;
  // Setting the lowest bit of the six-bit value gives another last character with the same data
  // bits, as 'A' (0) becomes 'B' (1). The decoder must refuse this second spelling.
  bad_bits.back() = kAlphabet[kAlphabet.find(cursor.back()) | 1];
  const std::vector<Case> cases = {
      {"same query", all_thoughts(), cursor, ""},
      {"notes flipped",
       {std::nullopt, false, false, true},
       cursor,
       "thoughts cursor does not match query"},
      {"grouped", all_thoughts(true), cursor, "thoughts cursor does not match query"},
      {"a book", {"B", false, true, true}, cursor, "thoughts cursor does not match query"},
      {"version 2", all_thoughts(), with_version("2"), "thoughts cursor does not match query"},
      {"version 256", all_thoughts(), with_version("256"), "?"},
      {"padded", all_thoughts(), cursor + "=", "?"},
      {"empty", all_thoughts(), "", "?"},
  };
  for (const auto& c : cases) {
    // The trace shows that a refused cursor ran no SQL, not even the start of a transaction.
    db::test_support::StatementTrace trace(conn_);
    auto result = list_thoughts_feed_page(conn_, c.query, c.cursor);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().chain();
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    if (c.error != "?") EXPECT_EQ(result.error().display(), c.error) << c.name;
    EXPECT_TRUE(trace.statements().empty()) << c.name;
  }
  // With a length divisible by three, the last character is all data and the altered cursor would
  // be a different text, so the check is left out.
  if (json.size() % 3 != 0) {
    EXPECT_FALSE(list_thoughts_feed_page(conn_, all_thoughts(), bad_bits));
  }
}

}  // namespace
}  // namespace bq::library::notes
