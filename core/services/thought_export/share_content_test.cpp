/*
 * Checks the text routines of share cards directly and the loading of highlights and notes against
 * a test database. The first three tests are tables or single calls that compare exact text and
 * runs, so a changed split between runs fails even when the joined text is the same. The fixture
 * tests insert books, highlights, notes and blocks first, then follow a request through to its
 * items or its error text.
 */
#include "core/services/thought_export/share_content.h"

#include <gtest/gtest.h>

#include "core/library/notes/notes_test_support.h"

namespace bq::thought_export {
namespace {

TEST(TruncateAtSentence, CutsAtTheLastSentenceEndNearTheLimit) {
  // The ideographic full stop is the 50th cluster, inside the searched range of 37 to 60, so the
  // ten letters after it go as well.
  const std::string fifty_then_stop = std::string(49, 'a') + "。" + std::string(50, 'b');
  // Here the full stop is the 31st cluster, before the searched range. No sentence end is found
  // and the cut falls at the limit itself: 30 + 1 + 29 = 60 clusters.
  const std::string no_stop =
      std::string(30, 'a') + "." + std::string(29, 'c') + "  " + std::string(40, 'd');
  const struct {
    std::string text;
    size_t limit;
    std::string expected;
    bool truncated;
  } cases[] = {
      {fifty_then_stop, 60, std::string(49, 'a') + "。", true},
      {no_stop, 60, std::string(30, 'a') + "." + std::string(29, 'c'), true},
      {std::string(60, 'x'), 60, std::string(60, 'x'), false},
      // A flag and a letter with a combining mark count as one cluster each.
      {"🇨🇳e\u0301xyz", 2, "🇨🇳e\u0301", true},
      {"Hi! there", 5, "Hi!", true},
  };
  for (const auto& c : cases) {
    const auto [text, truncated] = truncate_at_sentence(c.text, c.limit);
    EXPECT_EQ(text, c.expected) << c.text;
    EXPECT_EQ(truncated, c.truncated) << c.text;
  }
}

TEST(MarkdownToShareRuns, StylesEveryPiece) {
  using R = ShareRun;
  // The flags in R follow the order bold, italic, underline, strikethrough. Spaces between styled
  // words are runs of their own, and a paragraph adds a final "\n". The image case leaves two
  // neighbouring space runs, since nothing is merged across the dropped text.
  const struct {
    std::string markdown;
    std::vector<ShareRun> runs;
  } cases[] = {
      {"**b** *i* ~~s~~ <u>u</u>",
       {R{"b", true}, R{" "}, R{"i", false, true}, R{" "}, R{"s", false, false, false, true},
        R{" "}, R{"u", false, false, true}, R{"\n"}}},
      {"- x", {R{"• "}, R{"x"}, R{"\n"}}},
      {"- x\n\n- y", {R{"• "}, R{"x"}, R{"\n"}, R{"\n"}, R{"• "}, R{"y"}, R{"\n"}, R{"\n"}}},
      {"# T", {R{"T", true}, R{"\n"}}},
      {"see ![alt text](a.png) `c`", {R{"see "}, R{" "}, R{"c"}, R{"\n"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_to_share_runs(c.markdown), c.runs) << c.markdown;
}

TEST(ShareSourceLabel, JoinsThePartsThatAreThere) {
  EXPECT_EQ(share_source_label("Walden", std::string("Thoreau"), std::string("Economy")),
            "Walden · Thoreau · Economy");
  // A blank title and a missing author leave no separator behind.
  EXPECT_EQ(share_source_label(" ", std::nullopt, std::string("Economy")), "Economy");
  EXPECT_EQ(share_source_label("", std::string("  "), std::nullopt), "");
}

class ShareContentTest : public library::notes::test_support::NotesTest {};

TEST_F(ShareContentTest, LoadsHighlightsAndNotes) {
  add_book("book-1", "Walden", 1, 0, false, "Thoreau");
  add_highlight("h1", "book-1", "epubcfi(/6/4)", 10);
  add_highlight("gone", "book-1", "epubcfi(/6/8)", 10, "yellow", "highlight", 20);
  // The note has one plain paragraph and three placeholders, whose ids must match the blocks
  // inserted below. They cover an excerpt from the note's own book, one from another book and one
  // that the card skips.
  insert_note("n1", 10, "book-1",
              "<div>Mine <b>bold</b></div><div data-note-block-id=\"e1\" "
              "data-note-block-type=\"book_excerpt\"></div><div data-note-block-id=\"e2\" "
              "data-note-block-type=\"book_excerpt\"></div><div data-note-block-id=\"e3\" "
              "data-note-block-type=\"book_excerpt\"></div>");
  insert_block("e1", "n1", "book_excerpt",
               library::notes::test_support::excerpt_payload("book-1", std::nullopt, std::nullopt,
                                                             "own", R"("chapter_label":"Economy")"),
               0);
  insert_block("e2", "n1", "book_excerpt",
               library::notes::test_support::excerpt_payload("other", std::nullopt, std::nullopt,
                                                             "theirs", R"("chapter_label":"Ch 2")"),
               1);
  insert_block(
      "e3", "n1", "book_excerpt",
      library::notes::test_support::excerpt_payload("book-1", std::nullopt, std::nullopt, "asked",
                                                    R"("source_role":"reader_context_anchor")"),
      2);
  // The title and author snapshots are added to the stored payload of "e2" alone, because a
  // foreign excerpt takes its label from them and not from the books table.
  exec(
      "UPDATE note_blocks SET payload_json = json_set(payload_json, '$.book_ref.title_snapshot', "
      "'Other', '$.book_ref.author_snapshot', 'Someone') WHERE block_uuid = 'e2'");

  auto highlight = load_share_content(conn_, {ShareKind::Highlight, "h1", "cut", "AI"});
  ASSERT_TRUE(highlight) << highlight.error().display();
  EXPECT_EQ(highlight->title, "");
  ASSERT_EQ(highlight->items.size(), 1u);
  EXPECT_EQ(highlight->items[0].kind, "excerpt");
  ASSERT_TRUE(highlight->book);
  EXPECT_EQ(highlight->book->title, "Walden");
  // This test writes no such setting, so the value here is what an unset one reads as.
  EXPECT_TRUE(highlight->book->book_simulation);

  auto note = load_share_content(conn_, {ShareKind::Note, "n1", "cut", "AI"});
  ASSERT_TRUE(note) << note.error().display();
  // The paragraph and two excerpts remain; "e3" is dropped for its role.
  ASSERT_EQ(note->items.size(), 3u);
  EXPECT_EQ(note->items[0].kind, "note");
  EXPECT_EQ(note->items[1].label, "Economy");
  EXPECT_EQ(note->items[2].label, "Other · Someone · Ch 2");

  // Uuids are looked up by the kind asked for, so the id of a note is no highlight and the other
  // way round. The last two requests are one byte over their limits and fail before any lookup.
  const struct {
    ShareRequest request;
    std::string error;
  } refusals[] = {
      {{ShareKind::Highlight, "gone", "", ""}, std::string(kHighlightNoLongerExists)},
      {{ShareKind::Highlight, "n1", "", ""}, std::string(kHighlightNoLongerExists)},
      {{ShareKind::Note, "h1", "", ""}, "note not found"},
      {{ShareKind::Note, std::string(129, 'a'), "", ""}, std::string(kInvalidShareRequest)},
      {{ShareKind::Note, "n1", std::string(513, 'a'), ""}, std::string(kInvalidShareRequest)},
  };
  for (const auto& c : refusals) {
    auto loaded = load_share_content(conn_, c.request);
    ASSERT_FALSE(loaded) << c.request.uuid;
    EXPECT_EQ(loaded.error().display(), c.error) << c.request.uuid;
  }
  // With every field exactly at its limit the size check passes, which shows in the error coming
  // from the note lookup instead.
  EXPECT_EQ(load_share_content(conn_, {ShareKind::Note, std::string(128, 'a'),
                                       std::string(512, 'a'), std::string(512, 'a')})
                .error()
                .display(),
            "note not found");
}

TEST_F(ShareContentTest, BlankNotesHaveNothingToShare) {
  // Both paragraphs turn into white space alone, so the note is found but yields no item.
  insert_note("n1", 10, std::nullopt, "<div> </div><div>\n</div>");
  auto loaded = load_share_content(conn_, {ShareKind::Note, "n1", "", ""});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), kNothingToShare);
}

}  // namespace
}  // namespace bq::thought_export
