/*
 * Runs the export end to end against a test database: rows are inserted, loaded into a feed and
 * rendered with a fixed clock. Some tests compare the exact Markdown, which pins headings and
 * blank lines. Others parse the Markdown again with cmark and compare the visible text, so they
 * hold whichever way special characters are escaped. The rest cover refused options, a note that
 * cannot be exported, and reading the options from JSON.
 */
#include "core/services/thought_export/thoughts_markdown.h"

#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <string>

#include "core/library/notes/notes_test_support.h"
#include "core/services/thought_export/cmark_document.h"

namespace bq::thought_export {
namespace {

constexpr int64_t kNow = 1'772'668'800;  // 2026-03-05 00:00 UTC

// Fields not set here keep their defaults: no time, no location, offset 0 and no chosen book. Each
// call returns a fresh copy, so a test can change its own.
ExportOptions options() {
  ExportOptions o;
  o.show_notes = true;
  o.show_highlights = true;
  o.group_by_book = true;
  o.order = ExportOrder::Newest;
  // Filled by position in the declaration order of ExportLabels. All seven are strings, so
  // reordering the struct would swap labels without a compile error.
  o.labels = {"My thoughts", "Note", "Highlight", "No book", "Unplaced", "AI", "unfinished"};
  return o;
}

// What a reader of the rendered Markdown sees: the text and code of every
// paragraph, heading and code block, each block ended by "|".
std::string parsed_text(const std::string& markdown) {
  // Owns the node tree. The iterator and the literals read below point into it, so it has to
  // outlive the loop.
  CmarkDocument document = parse_strikethrough_markdown(markdown);
  std::string text;
  cmark_iter* iter = cmark_iter_new(document.get());
  cmark_event_type event;
  // cmark reports a container node on entry and again on exit, but a leaf such as text only on
  // entry, so each literal is added once.
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        text += cmark_node_get_literal(node);
        break;
      case CMARK_NODE_SOFTBREAK:
        text += "\n";
        break;
      // A code block is a leaf with no exit event, so its end mark is written here. Its literal
      // keeps the final newline, which is why an expected text can end in "\n|".
      case CMARK_NODE_CODE_BLOCK:
        text += cmark_node_get_literal(node);
        text += "|";
        break;
      case CMARK_NODE_PARAGRAPH:
      case CMARK_NODE_HEADING:
        // Waiting for the exit puts the mark after the children's text; on entry it would come
        // before it.
        if (event == CMARK_EVENT_EXIT) text += "|";
        break;
      default:
        break;
    }
  }
  cmark_iter_free(iter);
  return text;
}

class ThoughtsMarkdownTest : public library::notes::test_support::NotesTest {
 protected:
  // Fills in the text and chapter, which add_highlight does not take. It returns void because the
  // ASSERT macros need that; a failed one leaves this helper but not the calling test.
  void set_highlight(std::string_view uuid, std::string_view text, std::string_view chapter) {
    auto stmt =
        conn_.prepare("UPDATE book_highlights SET text = ?2, chapter_label = ?3 WHERE uuid = ?1");
    ASSERT_TRUE(stmt);
    stmt->bind_all(uuid, text, chapter);
    ASSERT_TRUE(stmt->run());
  }
  // Loads and renders in one step. EXPECT is used because ASSERT cannot return from a function
  // with a result; after a failure the test goes on with an empty export. The streamed error() is
  // evaluated only when the check fails.
  PreparedThoughtsExport prepare(const ExportOptions& o) {
    auto feed = load_thoughts_for_export(conn_, o);
    EXPECT_TRUE(feed) << feed.error().display();
    if (!feed) return {};
    auto prepared = render_thoughts_markdown(*feed, o, kNow);
    EXPECT_TRUE(prepared) << prepared.error().display();
    return prepared ? *prepared : PreparedThoughtsExport{};
  }
};

TEST_F(ThoughtsMarkdownTest, HighlightsAndAChineseExcerptSurviveAMarkdownRoundTrip) {
  add_book("book-1", "红楼梦 *Dream*", 1, 0, false, "曹雪芹");
  add_highlight("h1", "book-1", "epubcfi(/6/4!/4/2/1:0)", 100);
  set_highlight("h1", "满纸荒唐言，一把辛酸泪。", "第一回");
  add_highlight("h2", "book-1", "epubcfi(/6/8!/4/2/1:0)", 200);
  // Brackets, tags and underscores would all mean something in Markdown or HTML, so they must come
  // back as plain characters.
  set_highlight("h2", "假作真时真亦假 [1] <b>_x_</b>", "第五回");
  // The note quotes a third highlight, which is then exported only through it.
  add_highlight("h3", "book-1", "epubcfi(/6/6!/4/2/1:0)", 300);
  // The bold tag is formatting and leaves just its text, while the typed asterisks around the next
  // word are content and must survive.
  insert_note("n1", 400, "book-1",
              "<div>读后感：<b>好</b>*书*</div><div data-note-block-id=\"b1\" "
              "data-note-block-type=\"book_excerpt\"></div>");
  insert_block("b1", "n1", "book_excerpt",
               library::notes::test_support::excerpt_payload(
                   "book-1", "h3", "epubcfi(/6/6!/4/2/1:0)", "都云作者痴，谁解其中味？",
                   R"("chapter_label":"第一回")"));
  ExportOptions o = options();
  o.include_location = true;
  const auto prepared = prepare(o);
  // The note, h2 and h1 are counted; h3 appears only as the note's excerpt.
  EXPECT_EQ(prepared.count, 3u);
  EXPECT_EQ(prepared.book_count, 1u);
  // Newest first gives the times 400, 200, 100, so h2 comes before h1. Reading order would put h1
  // first, as its place in the book is earlier.
  EXPECT_EQ(parsed_text(prepared.markdown),
            "My thoughts|红楼梦 *Dream*|曹雪芹|Note|第一回|读后感：好*书*|都云作者痴，谁解其中味？|"
            "第一回|Highlight|第五回|假作真时真亦假 [1] <b>_x_</b>|Highlight|第一回|"
            "满纸荒唐言，一把辛酸泪。|");
  EXPECT_EQ(prepared.filename, "My thoughts-2026-03-05.md");
  EXPECT_NE(prepared.preview_html.find("<h1>My thoughts</h1>"), std::string::npos);
}

TEST_F(ThoughtsMarkdownTest, BacktickRunsStayLiteralInTheExportedMarkdown) {
  // A code span needs a delimiter whose length differs from the four backticks inside. The block
  // holds a line of five, which would close a backtick fence of five or fewer early.
  insert_note(
      "n1", 400, std::nullopt,
      "<div>four ```` ticks and <code>a ```` b</code></div><div><pre>x ```` y\n`````</pre></div>");
  ExportOptions o = options();
  o.show_highlights = false;
  const auto prepared = prepare(o);
  EXPECT_EQ(parsed_text(prepared.markdown),
            "My thoughts|No book|Note|four ```` ticks and a ```` b|x ```` y\n`````\n|");
}

TEST_F(ThoughtsMarkdownTest, GroupedDocumentShape) {
  add_book("book-1", "Walden", 1, 0, false, "Thoreau");
  add_highlight("h1", "book-1", "epubcfi(/6/4)", 100);
  set_highlight("h1", "Simplify.", "Economy");
  insert_note("n1", 50, std::nullopt, "<div>loose</div>");
  ExportOptions o = options();
  o.include_time = true;
  o.utc_offset_seconds = 3600;
  // With the offset of 3600, time 100 becomes 01:01:40 and time 50 becomes 01:00:50; the seconds
  // are dropped. Entries under a book heading are at level 4.
  EXPECT_EQ(
      prepare(o).markdown,
      "# My thoughts\n\n## Walden\n\nThoreau\n\n#### Highlight\n\n1970-01-01 01:01 +01:00\n\n"
      "> Simplify.\n\n\n---\n\n## No book\n\n#### Note\n\n1970-01-01 01:00 +01:00\n\nloose\n\n");
  // One book without grouping: its title becomes the top heading, entries move up to level 3 and
  // the loose note disappears. Reading order is allowed because the book is set.
  o.book_uuid = "book-1";
  o.order = ExportOrder::Reading;
  o.group_by_book = false;
  o.include_time = false;
  EXPECT_EQ(prepare(o).markdown, "# Walden\n\nThoreau\n\n### Highlight\n\n> Simplify.\n\n");
}

TEST_F(ThoughtsMarkdownTest, OptionsAreCheckedBeforeReading) {
  add_book("book-1", "Walden", 1);
  const struct {
    std::optional<std::string> book;
    bool group;
    ExportOrder order;
    int32_t offset;
    std::string error;
  } cases[] = {
      {std::nullopt, false, ExportOrder::Reading, 0, std::string(kReadingNeedsGrouping)},
      {"book-1", false, ExportOrder::Reading, 0, ""},
      {std::nullopt, true, ExportOrder::Newest, 86'399, ""},
      {std::nullopt, true, ExportOrder::Newest, -86'399, ""},
      {std::nullopt, true, ExportOrder::Newest, 86'400, std::string(kInvalidOffset)},
      {"gone", true, ExportOrder::Newest, 0, std::string(kBookNoLongerExists)},
  };
  // An empty expected error means the load must succeed.
  for (const auto& c : cases) {
    ExportOptions o = options();
    o.book_uuid = c.book;
    o.group_by_book = c.group;
    o.order = c.order;
    o.utc_offset_seconds = c.offset;
    // With both kinds switched off, the outcome rests on the option checks and the book lookup,
    // not on stored entries.
    o.show_notes = o.show_highlights = false;
    auto feed = load_thoughts_for_export(conn_, o);
    EXPECT_EQ(feed ? std::string() : feed.error().display(), c.error) << c.offset;
  }
}

TEST_F(ThoughtsMarkdownTest, IncompleteNotesFailTheWholeExport) {
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"<div>a</div><div>see <img src='x.png'/></div>",
       "image content cannot be exported as a standalone Markdown file"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's note, so that a failure belongs to the content under test.
    exec("DELETE FROM notes");
    insert_note("n1", 10, std::nullopt, c.content);
    // Loading must succeed, as the content is examined only while rendering. The readable first
    // paragraph does not rescue the note.
    auto feed = load_thoughts_for_export(conn_, options());
    ASSERT_TRUE(feed);
    auto prepared = render_thoughts_markdown(*feed, options(), kNow);
    ASSERT_FALSE(prepared) << c.content;
    EXPECT_EQ(prepared.error().display(), c.error);
  }
}

TEST(ExportOptionsRecord, ReadsTheCommandArgument) {
  const std::string labels =
      R"({"title":"t","note":"n","highlight":"h","unassociated":"u","unlocated":"l","ai":"a","incomplete":"i"})";
  // Leaves out book_uuid and time_field to show that they are optional.
  auto read = json::read_text<ExportOptions>(
      R"({"show_notes":true,"show_highlights":false,"group_by_book":true,"order":"oldest",)"
      R"("include_time":false,"include_location":true,"utc_offset_seconds":-3600,"labels":)" +
      labels + "}");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_FALSE(read->book_uuid);
  EXPECT_EQ(read->time_field, ExportTimeField::Created);
  EXPECT_EQ(read->order, ExportOrder::Oldest);
  // Differs from the accepted text in the capital letter of the order and a valid offset of 0, so
  // the spelling is what gets it refused.
  EXPECT_FALSE(json::read_text<ExportOptions>(
      R"({"show_notes":true,"show_highlights":false,"group_by_book":true,"order":"Oldest",)"
      R"("include_time":false,"include_location":true,"utc_offset_seconds":0,"labels":)" +
      labels + "}"));
}

}  // namespace
}  // namespace bq::thought_export
