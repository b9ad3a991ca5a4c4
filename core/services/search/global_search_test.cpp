/*
 * Runs global_search and its helper functions against a real database connection and a temporary
 * full-text index, and pins what comes back and in which order. A test first writes rows for
 * books, tags, notes and highlights, then pushes notes or book chunks into the index where the
 * query needs them, and finally searches through run(). Index documents for a note are built from
 * its database rows, so indexing has to follow the inserts. Several tests search, change a row and
 * search again on the same connection, which shows that data kept between searches follows the
 * tables.
 */
#include "core/services/search/global_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"
#include "core/library/notes/notes_test_support.h"
#include "core/search/index_operations.h"
#include "core/search/search_test_support.h"
#include "core/services/search/note_index_documents.h"

namespace bq::services::search {
namespace {

namespace ts = bq::search::test_support;

// GoogleTest builds a new fixture object for each test, so index_ starts fresh every time and
// passages indexed by one test can't show up in another.
class GlobalSearchTest : public library::notes::test_support::NotesTest {
 protected:
  // The scope goes straight to global_search without passing through resolve_global_search_scope.
  // A failed search is recorded with its error chain and turned into an empty result, so the
  // calling test carries on instead of dereferencing an error.
  GlobalSearchResult run(std::string query, GlobalSearchScope scope = {}, uint32_t limit = 100) {
    auto result =
        global_search(conn_, index_.handle(), {std::move(scope), std::move(query), limit});
    EXPECT_TRUE(result) << result.error().chain();
    return result ? std::move(*result) : GlobalSearchResult{};
  }
  // Call it after the note and its blocks are inserted, since the documents are read from conn_ at
  // that moment. A failing ASSERT here leaves just this helper; the test that called it keeps
  // running.
  void index_note(std::string_view uuid) {
    auto docs = build_note_search_documents(conn_, uuid);
    ASSERT_TRUE(docs) << docs.error().chain();
    ASSERT_TRUE(bq::search::index_note_search_documents(index_.handle(), uuid, *docs));
  }
  // Needs no row in the books table, which lets a test index passages of a book the library
  // doesn't have.
  void index_book(const std::string& book, std::vector<bq::search::SearchIndexDocument> docs) {
    ASSERT_TRUE(bq::search::index_book_search_documents(index_.handle(), book, docs));
  }
  // Keeps the order of the result, so comparing the list checks ranking as well as matching.
  static std::vector<std::string> titles(const GlobalSearchResult& r) {
    std::vector<std::string> out;
    for (const auto& b : r.books) out.push_back(b.book.title);
    return out;
  }

  library::notes::test_support::TempSearchIndex index_;
};

TEST_F(GlobalSearchTest, ScopesResolve) {
  struct Case {
    std::optional<DesktopSearchScope> scope;
    std::optional<GlobalSearchKind> kind;  // none: fails
    std::string error;
  };
  // An argument the kind doesn't use is ignored, as with the book given to book_titles. Missing,
  // empty and whitespace-only values fail alike, and kinds are matched case-sensitively, so
  // "Global" is unsupported.
  const std::vector<Case> cases = {
      {std::nullopt, GlobalSearchKind::kGlobal, ""},
      {DesktopSearchScope{"global", {}, {}}, GlobalSearchKind::kGlobal, ""},
      {DesktopSearchScope{"book_titles", {}, "ignored"}, GlobalSearchKind::kBookTitles, ""},
      {DesktopSearchScope{"notes", {}, {}}, GlobalSearchKind::kNotes, ""},
      {DesktopSearchScope{"author_book_titles", " A ", {}}, GlobalSearchKind::kAuthorBookTitles,
       ""},
      {DesktopSearchScope{"author_book_titles", "  ", {}},
       {},
       "author is required for author search"},
      {DesktopSearchScope{"book_text", {}, {}}, {}, "bookUuid is required for book text search"},
      {DesktopSearchScope{"book_notes", {}, ""}, {}, "bookUuid is required for book notes search"},
      {DesktopSearchScope{"book_notes", {}, " \t"},
       {},
       "bookUuid is required for book notes search"},
      {DesktopSearchScope{"Global", {}, {}}, {}, "unsupported search scope: Global"},
  };
  for (const auto& c : cases) {
    auto scope = resolve_global_search_scope(c.scope);
    if (!c.kind) {
      ASSERT_FALSE(scope);
      EXPECT_EQ(scope.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(scope) << scope.error().chain();
    EXPECT_EQ(scope->kind, *c.kind);
  }
  // Trimming decides whether the author is blank, but the value is passed on with its spaces.
  EXPECT_EQ(resolve_global_search_scope(DesktopSearchScope{"author_book_titles", " A ", {}})->value,
            " A ");
  EXPECT_EQ(effective_global_search_limit(std::nullopt), 100u);
  EXPECT_EQ(effective_global_search_limit(0), 1u);
  EXPECT_EQ(effective_global_search_limit(7), 7u);
  EXPECT_EQ(effective_global_search_limit(5000), 100u);
}

TEST_F(GlobalSearchTest, BlankQueryTouchesNothing) {
  db::test_support::StatementTrace trace(conn_);
  const auto result = run("   ");
  EXPECT_TRUE(result.books.empty() && result.authors.empty() && result.tags.empty() &&
              result.notes.empty() && result.highlights.empty() && result.texts.empty());
  // The trace has to stay empty: a query of spaces returns before any SQL statement runs.
  EXPECT_TRUE(trace.statements().empty());
  // Empty lists are written as [] and no key is dropped, so a reader of the JSON finds all six.
  EXPECT_EQ(json::write(result),
            R"({"books":[],"authors":[],"tags":[],"notes":[],"highlights":[],"texts":[]})");
}

TEST_F(GlobalSearchTest, BooksByTitleOrAuthor) {
  add_book("1", "Ocean Notes", 1, 0, false, "Ann");
  add_book("2", "Deep Ocean", 1, 0, false, "Bea");
  add_book("3", "Rivers", 1, 0, false, "Ocean Poet");
  add_book("4", "100% Pure", 1, 0, false, std::nullopt);
  add_book("5", "100x Pure", 1, 0, false, std::nullopt);
  add_book("6", "a_b", 1, 0, false, std::nullopt);
  add_book("7", "axb", 1, 0, false, std::nullopt);
  add_book("8", "back\\slash", 1, 0, false, std::nullopt);
  // Makes the substring match "Deep Ocean" the recently read one. It still comes last, behind
  // "Ocean Notes" and "Rivers", whose title or author begins with the word.
  add_read("2", 50);
  EXPECT_EQ(titles(run("ocean")),
            (std::vector<std::string>{"Ocean Notes", "Rivers", "Deep Ocean"}));
  EXPECT_EQ(titles(run("0%")), (std::vector<std::string>{"100% Pure"}));
  EXPECT_EQ(titles(run("a_")), (std::vector<std::string>{"a_b"}));
  EXPECT_EQ(titles(run("k\\")), (std::vector<std::string>{"back\\slash"}));
  EXPECT_EQ(run("ocean", {}, 1).books.size(), 1u);
  // Titles only: a prefix beats a more recently read substring.
  EXPECT_EQ(titles(run("ocean", {GlobalSearchKind::kBookTitles, {}})),
            (std::vector<std::string>{"Ocean Notes", "Deep Ocean"}));
  // The leading space in " Bea" must not prevent the match with the stored "Bea", because scope
  // values arrive untrimmed.
  EXPECT_EQ(titles(run("ocean", {GlobalSearchKind::kAuthorBookTitles, " Bea"})),
            (std::vector<std::string>{"Deep Ocean"}));
  const auto titles_only = run("ocean", {GlobalSearchKind::kBookTitles, {}});
  EXPECT_TRUE(titles_only.authors.empty() && titles_only.notes.empty() &&
              titles_only.highlights.empty() && titles_only.texts.empty());
}

TEST_F(GlobalSearchTest, AuthorsAreCountedByTheirTrimmedText) {
  // Three exact names plus one padded with spaces make the 4 expected below. The lower-case
  // spelling stays an author of its own with 1, so trimming merges names but case doesn't.
  for (int i = 0; i < 3; ++i) add_book(fmt::format("m{}", i), "t", 1, 0, false, "Mary Shelley");
  add_book("m3", "t", 1, 0, false, "  Mary Shelley ");
  add_book("m4", "t", 1, 0, false, "mary shelley");
  add_book("s", "t", 1, 0, false, "Shelley Fan");
  const auto result = run("shelley");
  ASSERT_EQ(result.authors.size(), 3u);
  // One book is enough for first place here: a name starting with the query goes ahead of "Mary
  // Shelley" with its four.
  EXPECT_EQ(result.authors[0].author, "Shelley Fan");
  EXPECT_EQ(result.authors[1].author, "Mary Shelley");
  EXPECT_EQ(result.authors[1].book_count, 4u);
  EXPECT_EQ(result.authors[2].author, "mary shelley");
  EXPECT_EQ(result.authors[2].book_count, 1u);
}

TEST_F(GlobalSearchTest, TagsGroupByNormalisedName) {
  for (int i = 0; i < 5; ++i) {
    add_book(fmt::format("b{}", i), "t", 1);
    tag_book(fmt::format("b{}", i), "Sea Stories");
  }
  add_book("x", "t", 1);
  tag_book("x", "sea stories");
  tag_book("x", "Overseas");
  const auto result = run("SEA");
  ASSERT_EQ(result.tags.size(), 2u);
  // Five books use this spelling and one uses "sea stories"; both fall under one normalised name,
  // giving 6 books, of which 3 are previewed. "Overseas" matches inside the word and comes after
  // it.
  EXPECT_EQ(result.tags[0].name, "Sea Stories");
  EXPECT_EQ(result.tags[0].normalized_name, "sea stories");
  EXPECT_EQ(result.tags[0].book_count, 6u);
  EXPECT_EQ(result.tags[0].preview_books.size(), 3u);
  EXPECT_EQ(result.tags[1].name, "Overseas");
  // The tag rows are kept between searches; a change reaches the next one.
  tag_book("x", "Seafaring");
  EXPECT_EQ(run("SEA").tags.size(), 3u);
  // Deletion is a mark on the row, so the row is still in the table and the search has to leave it
  // out. "Sea Stories" and "Seafaring" remain.
  exec("UPDATE book_tags SET deleted_at = 5 WHERE name = 'Overseas'");
  EXPECT_EQ(run("SEA").tags.size(), 2u);
  EXPECT_EQ(run("SEA").tags[0].book_count, 6u);
}

TEST_F(GlobalSearchTest, NotesAndHighlights) {
  add_book("B", "Moby Dick", 1, 0, false, "Herman Melville");
  add_highlight("h-free", "B", "epubcfi(/2)", 10);
  add_highlight("h-quoted", "B", "epubcfi(/4)", 20);
  exec("UPDATE book_highlights SET text = 'the white whale' WHERE uuid IN ('h-free', 'h-quoted')");
  insert_note("n-old", 5, "B", "<div>a whale of a time</div>");
  insert_note("n-new", 30, std::nullopt, "<div>whale watching</div>");
  // This excerpt names h-quoted, which takes that highlight out of the results since the note
  // already shows it. The next block has the position of h-free but no highlight id, so h-free
  // stays. The third isn't JSON and must be passed over without failing the search.
  insert_block("e", "n-old", "book_excerpt",
               library::notes::test_support::excerpt_payload("B", "h-quoted", "epubcfi(/4)"));
  insert_block("plain", "n-old", "book_excerpt",
               library::notes::test_support::excerpt_payload("B", std::nullopt, "epubcfi(/2)"), 1);
  insert_block("broken", "n-old", "book_excerpt", "not json", 2);
  index_note("n-old");
  index_note("n-new");
  const auto result = run("whale");
  ASSERT_EQ(result.notes.size(), 2u);
  EXPECT_EQ(result.notes[0].note.uuid, "n-new");
  EXPECT_EQ(result.notes[1].note.uuid, "n-old");
  ASSERT_EQ(result.highlights.size(), 1u);
  EXPECT_EQ(result.highlights[0].highlight.uuid, "h-free");
  // n-new belongs to no book and drops out, while h-free remains as a highlight of B.
  const auto of_book = run("whale", {GlobalSearchKind::kBookNotes, "B"});
  ASSERT_EQ(of_book.notes.size(), 1u);
  EXPECT_EQ(of_book.notes[0].note.uuid, "n-old");
  EXPECT_EQ(of_book.highlights.size(), 1u);
  EXPECT_TRUE(of_book.books.empty());
  EXPECT_TRUE(run("whale", {GlobalSearchKind::kBookNotes, "other"}).highlights.empty());
  // Highlights are found by their book's author too.
  EXPECT_EQ(run("melville", {GlobalSearchKind::kNotes, {}}).highlights.size(), 1u);
}

TEST_F(GlobalSearchTest, HighlightChangesAreSeenByTheNextSearch) {
  // The highlight texts are kept between searches: every kind of change
  // must reach the next one.
  add_book("B", "Book", 1);
  add_highlight("h", "B", "epubcfi(/2)", 10);
  exec("UPDATE book_highlights SET text = 'tidal pool' WHERE uuid = 'h'");
  // Each call is a complete search, so the first one fills the kept texts and the later ones have
  // to notice what changed in between.
  const auto found = [&](const std::string& query) { return run(query).highlights.size(); };
  EXPECT_EQ(found("tidal"), 1u);
  exec("UPDATE book_highlights SET text = 'coral reef' WHERE uuid = 'h'");
  EXPECT_EQ(found("tidal"), 0u);
  EXPECT_EQ(found("coral"), 1u);
  // The highlight row itself is untouched here; the change is in the books table, whose title is
  // part of what a highlight is found by.
  exec("UPDATE books SET title = 'Lagoon' WHERE uuid = 'B'");
  EXPECT_EQ(found("lagoon"), 1u);
  // A note quoting it takes it out; deleting the highlight too.
  insert_note("n", 5, "B", "<div>x</div>");
  insert_block("e", "n", "book_excerpt",
               library::notes::test_support::excerpt_payload("B", "h", "epubcfi(/2)"));
  EXPECT_EQ(found("coral"), 0u);
  // The excerpt block stays in place, yet a deleted note no longer hides the highlight it quotes.
  exec("UPDATE notes SET deleted_at = 9 WHERE uuid = 'n'");
  EXPECT_EQ(found("coral"), 1u);
  exec("UPDATE book_highlights SET deleted_at = 9 WHERE uuid = 'h'");
  EXPECT_EQ(found("coral"), 0u);
}

TEST_F(GlobalSearchTest, HighlightsAgreeWithTheHighlightList) {
  add_book("B", "Book", 1);
  // Two live rows of one identity: the newer is quoted by a note, so the
  // older one stands for it; a third row's identity has no match.
  add_highlight("old", "B", "epubcfi(/2)", 10);
  // The leading space is deliberate: positions are compared trimmed, so this row and "old" share
  // one identity.
  add_highlight("new", "B", " epubcfi(/2)", 20);
  add_highlight("other", "B", "epubcfi(/9)", 30);
  exec("UPDATE book_highlights SET text = 'tidal pool' WHERE uuid IN ('old', 'new')");
  insert_note("n", 5, "B", "<div>x</div>");
  insert_block("e", "n", "book_excerpt",
               library::notes::test_support::excerpt_payload("B", "new", "epubcfi(/2)"));
  // The highlight list serves as the reference, so search and list must agree on which row stands
  // for an identity.
  auto listed = db::list_highlights_with_books(conn_);
  ASSERT_TRUE(listed);
  std::vector<std::string> expected;
  for (const auto& row : *listed) {
    if (row.highlight.text == "tidal pool") expected.push_back(row.highlight.uuid);
  }
  std::vector<std::string> found;
  for (const auto& row : run("TIDAL").highlights) found.push_back(row.highlight.uuid);
  EXPECT_EQ(found, expected);
  // Guards against both lists being empty and still equal. Quoted rows have to be removed before
  // the newest of an identity is picked; the other way round, "new" would win, then be dropped,
  // and nothing would be left.
  EXPECT_EQ(found, std::vector<std::string>{"old"});
}

TEST_F(GlobalSearchTest, TextsOfExistingBooksOnePerPassage) {
  add_book("B", "Keeper", 1, 0, false, std::nullopt);
  auto first = ts::book_chunk("B", 0, 0, "the lighthouse keeper climbed");
  first.chapter_title = "section";
  auto second = ts::book_chunk("B", 0, 1, "the lighthouse keeper climbed");
  second.chapter_title = "The Stairs";
  auto third = ts::book_chunk("B", 1, 0, "a lighthouse far away");
  index_book("B", {first, second, third});
  index_book("gone", {ts::book_chunk("gone", 0, 0, "lighthouse of a removed book")});
  const auto result = run("lighthouse");
  // Four chunks contain the word. The two with equal text in section 0 count as one passage, and
  // the chunk of "gone" is dropped for lack of a book row, which leaves 2.
  ASSERT_EQ(result.texts.size(), 2u) << json::write(result.texts);
  for (const auto& text : result.texts) {
    EXPECT_EQ(text.book_title, "Keeper");
    EXPECT_EQ(text.book_author, std::nullopt);
    // The results open a passage by its locator and show its snippet, none
    // of the wider context around the match.
    EXPECT_TRUE(text.locator_json.has_value());
    EXPECT_EQ(text.expanded_context, std::nullopt);
  }
  const auto one_book = run("lighthouse", {GlobalSearchKind::kBookText, "B"});
  EXPECT_EQ(one_book.texts.size(), 2u);
  EXPECT_TRUE(one_book.notes.empty() && one_book.books.empty());

  // Losing the index empties the texts but doesn't fail the search: "keeper" still finds the book
  // by its title.
  index_.make_unavailable("locked elsewhere");
  const auto without_index = run("keeper");
  EXPECT_TRUE(without_index.texts.empty());
  EXPECT_EQ(without_index.books.size(), 1u);
}

TEST_F(GlobalSearchTest, PassageKeysAndQuality) {
  GlobalTextHit hit;
  hit.book_uuid = "b";
  hit.section_index = 3;
  hit.snippet = "A  <mark>B</mark>";
  // The parts are book, href, section and text, with "-" for a missing href. Text is lower-cased
  // with its spaces collapsed, and mark tags stay in.
  EXPECT_EQ(text_hit_key(hit), "b::-::3::a <mark>b</mark>");
  hit.href = " Ch1.xhtml ";
  hit.source_snapshot = "Snap  Shot";
  // A snapshot replaces the snippet as the text part, and the href is trimmed and lower-cased.
  EXPECT_EQ(text_hit_key(hit), "b::ch1.xhtml::3::snap shot");
  struct Case {
    std::optional<std::string> href;
    bool locator, snapshot;
    std::string chapter;
    int quality;
  };
  // A locator alone gives 3, a real chapter title alone 1, and all four together 10. A purely
  // numeric href earns nothing, nor does "section" in any case, padded or followed by a number.
  // "Sections", "section_2" and "sectioné" are real titles, because the word goes on past
  // "section".
  const std::vector<Case> cases = {
      {std::nullopt, false, false, "section", 0},   {"12", false, false, "Section 2", 0},
      {"c.xhtml", true, true, "Storm", 10},         {std::nullopt, false, false, "Sections", 1},
      {std::nullopt, false, false, "section_2", 1}, {std::nullopt, false, false, "sectioné", 1},
      {std::nullopt, true, false, "  SECTION ", 3},
  };
  for (const auto& c : cases) {
    GlobalTextHit h;
    h.href = c.href;
    // An empty JSON object is enough, as the score asks whether a locator is present and not what
    // it holds.
    if (c.locator) h.locator_json = "{}";
    if (c.snapshot) h.source_snapshot = "s";
    h.chapter_title = c.chapter;
    EXPECT_EQ(text_hit_quality(h), c.quality) << c.chapter;
  }
}

}  // namespace
}  // namespace bq::services::search
