/*
 * Checks the note lists against a real database: previews, keyset pages, cursor checking, and the
 * notes and excerpt markers of one book. Rows are inserted with chosen timestamps, so the expected
 * orders and counts follow from the numbers in each test. Many cases add rows that must not
 * appear, such as deleted notes or notes of another book.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"
#include "core/library/notes/book_notes.h"
#include "core/library/notes/note_list_page.h"
#include "core/library/notes/note_previews.h"
#include "core/library/notes/notes_test_support.h"
#include "core/library/queries/cursor_codec.h"

namespace bq::library::notes {
namespace {

using test_support::excerpt_payload;

class NoteListsTest : public test_support::NotesTest {
 protected:
  std::vector<std::string> uuids(const NotePage& page) {
    std::vector<std::string> out;
    for (const auto& item : page.items) out.push_back(item.note.uuid);
    return out;
  }
  // Follows the cursors until a page has none and joins the uuids of the pages. A failed page ends
  // the walk, so it cannot loop on an error.
  std::vector<std::string> all_pages(const std::optional<std::string>& book) {
    std::vector<std::string> out;
    std::optional<std::string> cursor;
    do {
      auto page = list_note_page(conn_, book, cursor);
      EXPECT_TRUE(page) << page.error().chain();
      if (!page) break;
      for (auto& u : uuids(*page)) out.push_back(u);
      cursor = page->next_cursor;
      // Checked on each page: has_more and the presence of a cursor must agree.
      EXPECT_EQ(page->has_more, cursor.has_value());
    } while (cursor);
    return out;
  }
};

// Asks for a live note twice, an unknown uuid and a deleted note; only the live one may come back,
// and once.
TEST_F(NoteListsTest, PreviewsOfTheLiveNotesAskedFor) {
  insert_note("a", 1, std::nullopt, "<div>alpha</div>");
  insert_note("dead", 1, std::nullopt, "<div>x</div>", true);
  insert_block("e", "a", "book_excerpt", excerpt_payload("b", std::nullopt, std::nullopt, "q"), 1);
  insert_block("p", "a", "paragraph", "{}", 0);
  auto previews = load_note_previews(conn_, {"a", "x", "dead", "a"}, 77);
  ASSERT_TRUE(previews) << previews.error().chain();
  EXPECT_EQ(previews->request_generation, 77u);
  ASSERT_EQ(previews->items.size(), 1u);
  EXPECT_EQ(previews->items[0].note_uuid, "a");
  // The excerpt block enters the fingerprint; the paragraph block does not.
  const auto expected = domain::project_note_list_item(
      "note_v2_rich_blocks", "<div>alpha</div>",
      {{"e", "book_excerpt", excerpt_payload("b", std::nullopt, std::nullopt, "q"), 1}}, false);
  EXPECT_EQ(previews->items[0].preview, expected);
  // Pins the JSON field order, with the generation first.
  EXPECT_EQ(json::write(*previews).substr(0, 30), R"({"request_generation":77,"item)");

  // An empty request still has to return its generation.
  auto none = load_note_previews(conn_, {}, 5);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->request_generation, 5u);
  EXPECT_TRUE(none->items.empty());
}

// 1001 notes need several statements. Three per table show that the lookup is split into batches
// and not run once per note, and the last item shows that the order asked for survives the split.
TEST_F(NoteListsTest, PreviewsOfManyNotesAreLoadedInBatches) {
  std::vector<std::string> asked;
  for (int i = 0; i < 1001; ++i) {
    const std::string uuid = fmt::format("n{:04}", i);
    insert_note(uuid, i);
    asked.push_back(uuid);
  }
  // Started after the inserts, so it records only what the load runs.
  db::test_support::StatementTrace trace(conn_);
  auto previews = load_note_previews(conn_, asked, 0);
  ASSERT_TRUE(previews);
  EXPECT_EQ(previews->items.size(), 1001u);
  EXPECT_EQ(previews->items.back().note_uuid, "n1000");
  EXPECT_EQ(trace.containing("FROM notes WHERE uuid IN").size(), 3u);
  EXPECT_EQ(trace.containing("FROM note_blocks").size(), 3u);
}

TEST_F(NoteListsTest, PagesSizes) {
  struct Case {
    int notes;
    std::vector<size_t> pages;
  };
  // The sizes lie around the limit: no notes still give one empty page, exactly 100 give no second
  // page, and 101 leave one note for it.
  for (const Case& c : std::vector<Case>{{0, {0}}, {100, {100}}, {101, {100, 1}}}) {
    exec("DELETE FROM notes");
    // All notes share one creation time, so the cut at 100 is decided by uuid alone.
    for (int i = 0; i < c.notes; ++i) insert_note(fmt::format("n{:04}", i), 10);
    std::vector<size_t> sizes;
    std::optional<std::string> cursor;
    do {
      auto page = list_note_page(conn_, std::nullopt, cursor);
      ASSERT_TRUE(page);
      EXPECT_EQ(page->projection_revision, "notes-v2");
      EXPECT_EQ(page->effective_block_size, 100u);
      EXPECT_EQ(page->lookahead_block_count, 1u);
      sizes.push_back(page->items.size());
      cursor = page->next_cursor;
    } while (cursor);
    EXPECT_EQ(sizes, c.pages) << c.notes;
  }
}

TEST_F(NoteListsTest, PagesWalkNewestFirstWithUuidTieBreak) {
  // Seven notes share each creation time, so pages end inside a group: the first ends at n150 and
  // the next starts at n149, both created at 21. Without the uuid in the cursor, notes would be
  // lost or repeated there.
  for (int i = 0; i < 250; ++i) {
    insert_note(fmt::format("n{:03}", i), i / 7,
                i % 3 == 0 ? std::optional<std::string_view>("B") : std::nullopt);
  }
  // Its creation time would put it first if deleted notes were listed.
  insert_note("gone", 100, std::nullopt, "<div>x</div>", true);
  const auto all = all_pages(std::nullopt);
  ASSERT_EQ(all.size(), 250u);
  for (size_t i = 1; i < all.size(); ++i) {
    const int a = std::stoi(all[i - 1].substr(1)), b = std::stoi(all[i].substr(1));
    EXPECT_TRUE(a / 7 > b / 7 || (a / 7 == b / 7 && a > b)) << all[i - 1] << " " << all[i];
  }
  // Every third index from 0 to 249 belongs to B, which makes 84 notes.
  EXPECT_EQ(all_pages(std::string("B")).size(), 84u);
}

// Both sets have 101 notes, one more than a page, so each first page yields a cursor to reuse
// against other queries.
TEST_F(NoteListsTest, CursorsAreCheckedAgainstTheQuery) {
  for (int i = 0; i < 101; ++i) insert_note(fmt::format("n{:03}", i), i, "A");
  for (int i = 0; i < 101; ++i) insert_note(fmt::format("m{:03}", i), i);
  const auto all = list_note_page(conn_, std::nullopt, std::nullopt).value().next_cursor.value();
  const auto of_a =
      list_note_page(conn_, std::string("A"), std::nullopt).value().next_cursor.value();
  // Has another revision, shuffled keys and no updated_at, yet must be accepted. Its position
  // leaves n049 down to n000, the 50 notes expected at the end.
  const std::string other_revision = queries::base64url_encode(
      R"({"revision":"old","note_uuid":"n050","created_at":50,"related_book_uuid":"A"})");
  const std::string as_array = queries::base64url_encode(R"(["A",0,50,"n050","notes-v2"])");
  struct Case {
    std::optional<std::string> book;
    std::string cursor;
    std::string error;  // empty: accepted
  };
  // The refused texts each break one rule: a cursor of another list, added padding, empty text,
  // characters outside the URL alphabet, a missing created_at, and text after the JSON value.
  const std::vector<Case> cases = {
      {"A", all, "note list cursor does not match query"},
      {std::nullopt, of_a, "note list cursor does not match query"},
      {"B", of_a, "note list cursor does not match query"},
      {"A", of_a, ""},
      {"A", other_revision, ""},
      {"A", as_array, ""},
      {"A", of_a + "=", "invalid note list cursor"},
      {"A", "", "invalid note list cursor"},
      {"A", "ab+/", "invalid note list cursor"},
      {"A", queries::base64url_encode(R"({"note_uuid":"x","revision":"r"})"),
       "invalid note list cursor"},
      {"A", queries::base64url_encode(R"({"created_at":1,"note_uuid":"x","revision":"r"} x)"),
       "invalid note list cursor"},
  };
  for (const auto& c : cases) {
    auto page = list_note_page(conn_, c.book, c.cursor);
    if (c.error.empty()) {
      // The message is built only when the check fails, so error() is not called on a good page.
      EXPECT_TRUE(page) << c.cursor << ": " << page.error().chain();
    } else {
      ASSERT_FALSE(page) << c.cursor;
      EXPECT_EQ(page.error().display(), c.error) << c.cursor;
    }
  }
  // The last page of book A holds its 101st note, whatever the cursor's revision.
  EXPECT_EQ(uuids(list_note_page(conn_, std::string("A"), other_revision).value()).size(), 50u);
}

TEST_F(NoteListsTest, BookNotesNewestFirst) {
  insert_note("a", 5, "B");
  insert_note("c", 5, "B");
  insert_note("b", 9, "B");
  insert_note("dead", 9, "B", "<div>x</div>", true);
  // The leading space makes this a different book; ids are compared as they are.
  insert_note("other", 9, " B");
  auto notes = list_book_notes(conn_, "B");
  ASSERT_TRUE(notes);
  std::vector<std::string> got;
  for (const auto& n : *notes) got.push_back(n.uuid);
  EXPECT_EQ(got, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_TRUE(list_book_notes(conn_, "unknown").value().empty());
}

// Ten excerpts go in and two markers come out. The others lose their range to a newer excerpt, are
// deleted, sit in a deleted note or in another book's note, quote another book, or give no marker.
TEST_F(NoteListsTest, ExcerptMarkersOnePerRange) {
  insert_note("n1", 1, "B");
  insert_note("n2", 2, "B");
  insert_note("dead", 3, "B", "<div>x</div>", true);
  insert_note("elsewhere", 3, "C");
  const auto ex = [](std::string_view cfi, std::optional<std::string_view> book = "B") {
    return excerpt_payload(book, "h", cfi);
  };
  insert_block("old", "n1", "book_excerpt", ex("epubcfi(/6/2)"), 0, 1);
  insert_block("new", "n2", "book_excerpt", ex("epubcfi(/6/2)"), 0, 50);
  // Differs from the next excerpt only in whitespace, so both must count as one range; the next
  // one wins with update time 2 against 1.
  insert_block("spaced", "n1", "book_excerpt", ex("epubcfi(/6/4,\n  /1:0)"), 1, 1);
  insert_block("single", "n2", "book_excerpt", ex("epubcfi(/6/4, /1:0)"), 1, 2);
  // The note belongs to B but the excerpt quotes C, so it must give no marker for B.
  insert_block("foreign", "n1", "book_excerpt", ex("epubcfi(/6/9)", "C"), 2, 1);
  insert_block("deleted", "n1", "book_excerpt", ex("epubcfi(/6/10)"), 3, 1, true);
  insert_block("of dead note", "dead", "book_excerpt", ex("epubcfi(/6/11)"), 0, 1);
  insert_block("other book note", "elsewhere", "book_excerpt", ex("epubcfi(/6/12)"), 0, 1);
  insert_block("pdf", "n1", "book_excerpt", ex("pdf-page:3"), 4, 1);
  insert_block("garbage", "n1", "book_excerpt", "{", 5, 1);
  auto markers = list_note_excerpt_markers(conn_, "B");
  ASSERT_TRUE(markers) << markers.error().chain();
  std::vector<std::string> got;
  for (const auto& m : *markers) got.push_back(m.cfi_range + "=" + m.block_uuid);
  EXPECT_EQ(got, (std::vector<std::string>{"epubcfi(/6/2)=new", "epubcfi(/6/4, /1:0)=single"}));
  // The creation time is that of note n2, while the update time below comes from the block, being
  // the later of the two.
  EXPECT_EQ((*markers)[0].created_at, 2);
  EXPECT_EQ((*markers)[0].updated_at, 50);
  EXPECT_EQ((*markers)[0].highlight_uuid, "h");
  EXPECT_TRUE(list_note_excerpt_markers(conn_, "nobody").value().empty());
}

}  // namespace
}  // namespace bq::library::notes
