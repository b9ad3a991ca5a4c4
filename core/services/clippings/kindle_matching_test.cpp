/*
 * Checks grouping, scoring and the preview, from pure functions up to the database. The grouping
 * and scoring tests build their input by hand and need no connection. The fixture tests add
 * library books and an imported row, then check confidences, counts and the written JSON. The
 * small builders give clippings predictable ids, which the import row and the JSON checks rely on.
 */
#include "core/services/clippings/kindle_matching.h"

#include <gtest/gtest.h>

#include "core/library/queries/queries_test_support.h"

namespace bq::clippings {
namespace {

// The equal default label and text make merged highlights tie, so the later one wins unless a test
// sets them.
KindleClipping clip(KindleClippingKind kind, int32_t start, int32_t end,
                    std::optional<int32_t> page = std::nullopt, std::string added = "d",
                    std::string text = "t", std::string title = "Book",
                    std::optional<std::string> author = std::nullopt) {
  KindleClipping c;
  c.title = std::move(title);
  c.author = std::move(author);
  c.kind = kind;
  c.page = page;
  c.location_start = start;
  c.location_end = end;
  c.created_at_label = std::move(added);
  c.text = std::move(text);
  // The title is not part of the id, so clips of different books need different ranges or texts to
  // stay distinct.
  c.external_id = "id-" + std::to_string(start) + "-" + std::to_string(end) + "-" + c.text;
  return c;
}
KindleClipping hl(int32_t s, int32_t e, std::string added = "d", std::string text = "t") {
  return clip(KindleClippingKind::kHighlight, s, e, std::nullopt, std::move(added),
              std::move(text));
}
// A note is a single point, and its text carries the location: note(5) gets the id "id-5-5-n5".
KindleClipping note(int32_t s, std::optional<int32_t> page = std::nullopt) {
  return clip(KindleClippingKind::kNote, s, s, page, "d", "n" + std::to_string(s));
}

// (canonical start, end) and the starts of its notes, per excerpt.
using Shape = std::vector<std::pair<std::pair<int32_t, int32_t>, std::vector<int32_t>>>;
// Reduces a group to comparable numbers, so a failed case shows ranges instead of whole clippings.
Shape shape(const KindleBookGroup& group) {
  Shape out;
  for (const auto& e : group.excerpts) {
    std::vector<int32_t> notes;
    for (const auto& n : e.notes) notes.push_back(n.location_start);
    out.push_back({{e.canonical.location_start, e.canonical.location_end}, notes});
  }
  return out;
}

TEST(KindleGroupingTest, HighlightsMergeAndNotesAttach) {
  // The first case is out of order on purpose: sorted, 10-20 and 15-30 merge up to 30, and 31
  // starts a new run. A note at 25 is 5 from both excerpts and stays with the first; at 26 it is 6
  // from one and 4 from the other. The note at 38 lies inside 30-40, so containment places it
  // despite its page.
  const struct {
    std::string name;
    std::vector<KindleClipping> clippings;
    Shape expected;
  } cases[] = {
      {"overlapping runs", {hl(31, 40), hl(10, 20), hl(15, 30)}, {{{15, 30}, {}}, {{31, 40}, {}}}},
      {"touching ranges merge", {hl(10, 20), hl(20, 25)}, {{{20, 25}, {}}}},
      {"contained note", {hl(10, 20), note(18)}, {{{10, 20}, {18}}}},
      {"equal distance goes to the first",
       {hl(10, 20), hl(30, 40), note(25)},
       {{{10, 20}, {25}}, {{30, 40}, {}}}},
      {"nearer excerpt", {hl(10, 20), hl(30, 40), note(26)}, {{{10, 20}, {}}, {{30, 40}, {26}}}},
      {"another page everywhere",
       {hl(10, 20), hl(30, 40), note(38, 9)},
       {{{10, 20}, {}}, {{30, 40}, {38}}}},
      {"only notes", {note(5), note(50)}, {{{5, 5}, {5, 50}}}},
  };
  for (const auto& c : cases) {
    const auto groups = group_kindle_clippings(c.clippings);
    // Stops before groups[0] is read if the clippings split into several books.
    ASSERT_EQ(groups.size(), 1u) << c.name;
    EXPECT_EQ(shape(groups[0]), c.expected) << c.name;
  }
  const auto synthetic = group_kindle_clippings({note(5)});
  EXPECT_EQ(synthetic[0].excerpts[0].canonical.external_id, "id-5-5-n5:synthetic-excerpt");
  EXPECT_EQ(synthetic[0].excerpts[0].canonical.kind, KindleClippingKind::kHighlight);
}

// Label "c" beats "b" although its text is shorter. With equal labels the longer text wins, even
// though its highlight starts first.
TEST(KindleGroupingTest, TheLatestThenLongestHighlightOfARunWins) {
  const auto later = group_kindle_clippings({hl(10, 20, "b", "long text"), hl(12, 18, "c", "x")});
  EXPECT_EQ(later[0].excerpts[0].canonical.text, "x");
  const auto longer = group_kindle_clippings({hl(10, 20, "b", "long text"), hl(12, 18, "b", "x")});
  EXPECT_EQ(longer[0].excerpts[0].canonical.text, "long text");
}

// The brackets, the space and the capitals fold away, so a and b share a group, while c without an
// author gets its own.
TEST(KindleGroupingTest, BooksAreKeyedByFoldedTitleAndAuthor) {
  const auto a = clip(KindleClippingKind::kHighlight, 1, 1, {}, "d", "t", "《三体》", "Liu");
  const auto b = clip(KindleClippingKind::kHighlight, 2, 2, {}, "d", "t", "三 体", "LIU");
  const auto c = clip(KindleClippingKind::kHighlight, 3, 3, {}, "d", "t", "三体");
  const auto groups = group_kindle_clippings({a, b, c});
  ASSERT_EQ(groups.size(), 2u);
  // The key without an author is a prefix of the other and therefore sorts first.
  EXPECT_EQ(groups[0].key, "三体::");
  EXPECT_EQ(groups[1].key, "三体::liu");
  EXPECT_EQ(groups[1].clippings.size(), 2u);
  // The spelling comes from the clipping at location 1, not from the one at 2.
  EXPECT_EQ(groups[1].title, "《三体》");
}

TEST(KindleScoringTest, TitleAndAuthorScores) {
  // Sums behind the scores: an equal title is 100, an equal author adds 10, a contained one
  // ("Frank") 6 and a different one nothing. "abcde" and "vwxyz" share no character, and a title
  // of brackets alone folds to nothing, so both give no candidate.
  const struct {
    std::string group_title;
    std::optional<std::string> group_author;
    std::string book_title;
    std::optional<std::string> book_author;
    std::optional<int64_t> score;
  } cases[] = {
      {"Dune", "Frank Herbert", "dune", "Frank Herbert", 110},
      {"Dune", std::nullopt, "Dune", "Frank Herbert", 100},
      {"Dune", "Frank", "Dune", "Frank Herbert", 106},
      {"Dune", "Someone", "Dune", "Frank Herbert", 100},
      {"Dune Messiah", std::nullopt, "Dune", std::nullopt, 88},
      {"abcde", std::nullopt, "abcdx", std::nullopt, 80},
      {"abcde", std::nullopt, "vwxyz", std::nullopt, std::nullopt},
      {"《》", std::nullopt, "Dune", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Scoring reads only the title and author, so clippings and excerpts can stay empty.
    KindleBookGroup group;
    group.title = c.group_title;
    group.author = c.group_author;
    db::LibraryBook book;
    book.title = c.book_title;
    book.author = c.book_author;
    EXPECT_EQ(score_kindle_book_candidate(group, book), c.score)
        << c.group_title << "/" << c.book_title;
  }
}

class KindleMatchingTest : public library::queries::test_support::QueriesTest {};

// Four groups cover the three confidences, with one of the five excerpts already imported.
TEST_F(KindleMatchingTest, ConfidenceFollowsTheBestScoresAndKnownExcerptsAreNotNew) {
  // Only this Dune has an author, so it scores 110 for the group by the same author and the other
  // one 100. For the group without an author both score 100.
  add_book("b-dune", "Dune", 1, 0, false, "Frank Herbert");
  add_book("b-dune2", "Dune", 1);
  add_book("b-solo", "Solaris", 1);
  add_book("b-near", "Salaris", 1);  // 85 against "Solaris"
  const auto groups = group_kindle_clippings({
      clip(KindleClippingKind::kHighlight, 1, 2, {}, "d", "a", "Dune", "Frank Herbert"),
      clip(KindleClippingKind::kNote, 2, 2, {}, "d", "n", "Dune", "Frank Herbert"),
      clip(KindleClippingKind::kHighlight, 9, 9, {}, "d", "b", "Dune", "Frank Herbert"),
      clip(KindleClippingKind::kHighlight, 1, 1, {}, "d", "c", "Dune"),
      clip(KindleClippingKind::kHighlight, 1, 1, {}, "d", "e", "Solaris"),
      clip(KindleClippingKind::kHighlight, 1, 1, {}, "d", "f", "Unknown"),
  });
  // Makes the excerpt at 9-9 known; the id must match what clip() builds from its range and text.
  exec(
      "INSERT INTO kindle_import_items VALUES ('id-9-9-b', 'excerpt', 'b-dune', '', 'h', 'Dune', "
      "NULL, 9, 9, 1, '{}')");
  auto preview = match_kindle_books(conn_, "/p/My Clippings.txt", groups);
  ASSERT_TRUE(preview) << preview.error().display();
  ASSERT_EQ(preview->books.size(), 4u);
  const auto& by_author = preview->books[1];
  // Groups come in key order, so "dune::" is at index 0 and this one at 1.
  EXPECT_EQ(by_author.key, "dune::frankherbert");
  EXPECT_EQ(by_author.match_confidence, "ambiguous");  // 110 against 100
  const auto& dune = preview->books[0];
  EXPECT_EQ(dune.match_confidence, "ambiguous");  // 100 against 100
  // Equal scores fall back to the uuid, and "b-dune" sorts before "b-dune2".
  EXPECT_EQ(dune.candidates[0].book_uuid, "b-dune");
  const auto& solaris = preview->books[2];
  // The lead is exactly 15, the smallest that still counts as clear.
  EXPECT_EQ(solaris.match_confidence, "high");  // 100 against 85
  EXPECT_EQ(solaris.matched_book_uuid, "b-solo");
  // Close to the limit: "unknown" shares u and three n with "dune", 4 of 7, which gives 57 and
  // stays below 60.
  EXPECT_EQ(preview->books[3].match_confidence, "none");
  EXPECT_EQ(by_author.canonical_excerpt_count, 2);
  // The note at 2 lies in 1-2, so that excerpt counts as a new note and not as a new highlight.
  EXPECT_EQ(by_author.new_note_count, 1);
  // The only excerpt without notes is the imported one.
  EXPECT_EQ(by_author.new_highlight_count, 0);
  EXPECT_EQ(preview->total_items, 6);
  EXPECT_EQ(preview->total_notes, 1);
  EXPECT_EQ(preview->total_highlights, 5);
  EXPECT_EQ(preview->canonical_excerpts, 5);
  // One each from the Dune group without an author, Solaris and Unknown.
  EXPECT_EQ(preview->new_highlights, 3);
  EXPECT_EQ(preview->new_notes, 1);
  // The prefix fixes the order of the top-level fields; the second check covers the null page and
  // the nested notes.
  const std::string written = json::write(*preview);
  EXPECT_TRUE(written.starts_with(
      R"({"raw_path":"/p/My Clippings.txt","total_items":6,"total_highlights":5,"total_notes":1,)"))
      << written;
  EXPECT_NE(written.find(R"("excerpts":[{"external_id":"id-1-2-a","location_label":"位置 #1-2",)"
                         R"("page":null,"location_start":1,"location_end":2,"text":"a",)"
                         R"("note_count":1,"notes":[{"external_id":"id-2-2-n",)"),
            std::string::npos)
      << written;
}

// The input is only a UTF-8 byte order mark: no clippings is a valid result with zero counts, not
// an error.
TEST_F(KindleMatchingTest, AnEmptyFileGivesAnEmptyPreview) {
  auto preview = build_kindle_clippings_preview(conn_, "p", "\xEF\xBB\xBF");
  ASSERT_TRUE(preview);
  EXPECT_EQ(json::write(*preview),
            R"({"raw_path":"p","total_items":0,"total_highlights":0,"total_notes":0,)"
            R"("canonical_excerpts":0,"new_highlights":0,"new_notes":0,"books":[]})");
}

}  // namespace
}  // namespace bq::clippings
