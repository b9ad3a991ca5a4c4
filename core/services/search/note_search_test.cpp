/*
 * Feeds hand-built hits to search_notes_by_text over a small seeded library and compares what
 * comes back. The search helper reduces the answer to note uuids in order, so an expected list
 * fixes sequence as well as membership. Two tests trace the SQL statements to show which reads are
 * skipped, and the last one calls the function directly to look at the preview, the book fields
 * and the JSON.
 */
#include "core/services/search/note_search.h"

#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"
#include "core/library/notes/notes_test_support.h"

namespace bq::services::search {
namespace {

using bq::search::TextSearchHit;

// The default marked term is enough for a hit to be accepted whatever the query: "zzz" occurs
// nowhere, yet such hits come back. Passing {} for `marked` reaches the other path, where the
// snippet or the note's book must hold the query.
TextSearchHit hit(std::string note, std::string snippet = "x",
                  std::vector<std::string> marked = {"x"}) {
  TextSearchHit h;
  h.note_uuid = std::move(note);
  h.snippet = std::move(snippet);
  h.marked_terms = std::move(marked);
  return h;
}

class NoteSearchTest : public library::notes::test_support::NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    add_book("B", "Moby Dick", 1, 0, false, "Herman Melville");
    add_book("C", "Cat's Cradle", 1, 0, false, "Kurt Vonnegut");
    // The number orders the notes by age: a top-up for book B gives b-new (9) before b-old (1).
    insert_note("b-old", 1, "B");
    insert_note("b-new", 9, "B");
    insert_note("c-note", 5, "C");
    // Belongs to no book, so it can be answered only through a hit, never through the top-up.
    insert_note("loose", 7);
    // The last flag marks the note deleted; it must stay out even when a hit names it.
    insert_note("dead", 8, "C", "<div>x</div>", true);
  }

  std::vector<std::string> search(const std::vector<TextSearchHit>& hits, std::string query,
                                  uint64_t limit = 12,
                                  std::optional<std::string> book = std::nullopt) {
    auto items = search_notes_by_text(conn_, hits, query, limit, book);
    // EXPECT and not ASSERT, because gtest's fatal assertions need a void function. A failed
    // search is recorded and then yields an empty list.
    EXPECT_TRUE(items) << items.error().chain();
    std::vector<std::string> out;
    if (items) {
      for (const auto& item : *items) out.push_back(item.note.uuid);
    }
    return out;
  }
};

TEST_F(NoteSearchTest, HitsThenNotesOfMatchingBooks) {
  struct Case {
    std::string name;
    std::vector<TextSearchHit> hits;
    std::string query;
    uint64_t limit;
    std::optional<std::string> book;
    std::vector<std::string> expected;
  };
  // "zzz" matches no title or author, so those rows show the hits alone. In the row limited to
  // book B, "loose" and "c-note" are dropped, b-old comes first as a hit, and the top-up by author
  // adds b-new without repeating b-old. In the row for a rejected first hit, the second hit on
  // c-note would pass by itself, but the note's first hit has already decided.
  const std::vector<Case> cases = {
      {"hits in engine order", {hit("loose"), hit("b-old")}, "zzz", 12, {}, {"loose", "b-old"}},
      {"deleted and unknown notes dropped",
       {hit("dead"), hit("nobody"), hit("loose")},
       "zzz",
       12,
       {},
       {"loose"}},
      {"a hit without a note", {TextSearchHit{}, hit("loose")}, "zzz", 12, {}, {"loose"}},
      {"unmarked snippet still holding the query",
       {hit("loose", "a <mark>Cat</mark>  b", {})},
       "cat",
       12,
       {},
       {"loose", "c-note"}},
      {"unmarked snippet without the query", {hit("loose", "dog", {})}, "zzz", 12, {}, {}},
      {"a rejected first hit is not retried",
       {hit("c-note", "dog", {}), hit("c-note")},
       "zzz",
       12,
       {},
       {}},
      {"top-up by title, newest first", {}, "moby", 12, {}, {"b-new", "b-old"}},
      {"top-up by author in any case", {}, "VONNEGUT", 12, {}, {"c-note"}},
      {"a book's notes only",
       {hit("loose"), hit("c-note"), hit("b-old")},
       "melville",
       12,
       "B",
       {"b-old", "b-new"}},
      {"limit cuts the hits",
       {hit("loose"), hit("b-old"), hit("c-note")},
       "moby",
       2,
       {},
       {"loose", "b-old"}},
      {"limit 0", {hit("loose")}, "moby", 0, {}, {}},
      {"unmarked hit accepted through its book",
       {hit("c-note", "dog", {})},
       "kurt",
       12,
       {},
       {"c-note"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search(c.hits, c.query, c.limit, c.book), c.expected) << c.name;
  }
}

TEST_F(NoteSearchTest, BlankQueryReadsNothing) {
  db::test_support::StatementTrace trace(conn_);
  // A usable hit is passed, so the empty answer can come only from the whitespace query.
  EXPECT_TRUE(search({hit("loose")}, " \n\t ").empty());
  EXPECT_TRUE(trace.statements().empty());
}

TEST_F(NoteSearchTest, FullHitsNeedNoTopUp) {
  db::test_support::StatementTrace trace(conn_);
  // Four hits against a limit of 3: the first three fill the answer, leaving no room for a top-up.
  EXPECT_EQ(search({hit("loose"), hit("b-old"), hit("b-new"), hit("c-note")}, "x", 3).size(), 3u);
  // This SQL fragment identifies the top-up query and has to follow that query's wording.
  EXPECT_TRUE(trace.containing("ORDER BY created_at DESC").empty());
}

TEST_F(NoteSearchTest, ItemsCarryPreviewAndBook) {
  auto items = search_notes_by_text(conn_, {hit("b-old")}, "x", 5, std::nullopt);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].related_book_title, "Moby Dick");
  EXPECT_EQ((*items)[0].related_book_author, "Herman Melville");
  ASSERT_EQ((*items)[0].preview.nodes.size(), 1u);
  // The preview comes from the stored note, not from the hit, whose snippet is "x".
  EXPECT_EQ((*items)[0].preview.nodes[0].text, "text");
  const std::string text = json::write((*items)[0]);
  EXPECT_TRUE(text.starts_with(R"({"note":{"uuid":"b-old","title":null,)")) << text;
  EXPECT_NE(
      text.find(R"(,"related_book_title":"Moby Dick","related_book_author":"Herman Melville"})"),
      std::string::npos);
  // For a note without a book both keys are still written, as null, and not left out.
  auto loose = search_notes_by_text(conn_, {hit("loose")}, "x", 5, std::nullopt);
  EXPECT_NE(
      json::write(loose->front()).find(R"("related_book_title":null,"related_book_author":null)"),
      std::string::npos);
}

}  // namespace
}  // namespace bq::services::search
