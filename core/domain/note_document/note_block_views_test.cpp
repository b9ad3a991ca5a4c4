/*
 * Checks how stored blocks of a note are turned into other views: a flat export list, markers for
 * book positions, single fields read from an excerpt, and the context and anchor built for a
 * question asked while reading. Payloads are JSON strings put together by one helper, and
 * questions start from one shared input that the cases then vary. Most tests run a table of cases,
 * where an absent expected value means the code must yield nothing. The anchor built for a
 * question is read back through the payload parser, so writer and reader are checked together.
 */
#include "core/domain/note_document/note_block_views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/record.h"

namespace bq::domain {
namespace {

// The prefix stops inside the open book_ref object, so `members` may first add fields to book_ref,
// then has to close it with "}", and has to end with the "}" of the whole payload. For example
// `},"excerpt_text":"t"}` closes book_ref at once, which leaves the excerpt without a book_uuid.
std::string excerpt(std::string_view members) {
  return R"j({"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"x")j" +
         std::string(members);
}

TEST(FlattenNoteBlocks, ParagraphsAndBlocksInContentOrder) {
  // Each div covers one outcome: plain text, a placeholder whose row is missing, a row whose type
  // differs from the placeholder, a type with no export form, a payload that does not parse, and
  // an empty div.
  const std::string content =
      "<div>one <b>two</b></div>"
      "<div data-note-block-id=\"gone\" data-note-block-type=\"book_excerpt\">left <i>x</i></div>"
      "<div data-note-block-id=\"e\" data-note-block-type=\"ai_response\"></div>"
      "<div data-note-block-id=\"q\" data-note-block-type=\"quiz\"></div>"
      "<div data-note-block-id=\"bad\" data-note-block-type=\"ai_response\"></div>"
      "<div></div>";
  // The migration_origin member is there to be lost: the export has to write the payload anew
  // instead of copying this string.
  const std::string excerpt_json = excerpt(R"j(},"excerpt_text":"t","migration_origin":1})j");
  const auto items =
      flatten_note_blocks_for_export(content, {{"e", "book_excerpt", excerpt_json, 0},
                                               {"q", "quiz", " {\"a\": 1} ", 0},
                                               {"bad", "ai_response", "not json", 0}});
  // Six divs give six items, so neither the missing row nor the empty div shortens the list.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].kind, "paragraph");
  EXPECT_EQ(items[0].block_uuid, "");
  EXPECT_EQ(items[0].html, "one <b>two</b>");
  EXPECT_EQ(items[0].text, "one two");
  EXPECT_EQ(items[1].kind, "paragraph");
  // No row has the id "gone", so the placeholder falls back to a paragraph and its inner HTML is
  // kept.
  EXPECT_EQ(items[1].html, "left <i>x</i>");
  // The row's type wins over the placeholder's; the payload is canonical.
  EXPECT_EQ(items[2].kind, "book_excerpt");
  EXPECT_EQ(items[2].block_type, "book_excerpt");
  EXPECT_EQ(items[2].payload_json->find("migration_origin"), std::string::npos);
  EXPECT_TRUE(items[2].payload_json->starts_with("{\"version\":1,\"block_kind\""));
  EXPECT_EQ(items[3].kind, "unsupported_block");
  // An unsupported block keeps its payload byte for byte, outer spaces included, so nothing is
  // lost for a type the export cannot interpret.
  EXPECT_EQ(items[3].payload_json, " {\"a\": 1} ");
  // This row has a supported type, but its payload is not JSON, and that alone makes it
  // unsupported.
  EXPECT_EQ(items[4].kind, "unsupported_block");
  EXPECT_EQ(items[4].payload_json, "not json");
  EXPECT_EQ(items[5].kind, "paragraph");
  EXPECT_EQ(items[5].html, "");
}

TEST(NoteExcerptMarker, OnlyEpubRangesOfTheRequestedBook) {
  struct Case {
    std::string name;
    std::string payload;
    std::optional<std::string> note_book;
    // The expected range after white space is collapsed, not the raw one: " epubcfi(/6/4)  " in
    // the payload has to come back as "epubcfi(/6/4)".
    std::optional<std::string> cfi;  // none: no marker
    std::optional<std::string> highlight;
  };
  // The excerpt's own book_uuid takes precedence and the note's book is used when the excerpt has
  // none. That is why an excerpt of "C" gives no marker for "B" even though the note belongs to
  // "B". The \n inside the raw strings is a JSON escape, so the parser turns it into a real line
  // break.
  const std::vector<Case> cases = {
      {"own book",
       excerpt(R"j(,"book_uuid":"B"},"excerpt_text":"","cfi_range":" epubcfi(/6/4)  "})j"),
       std::nullopt, "epubcfi(/6/4)", std::nullopt},
      {"inner white space collapsed",
       excerpt(R"j(,"book_uuid":"B"},"excerpt_text":"","cfi_range":"epubcfi(/6/4,\n  /1:0)",)j"
               R"j("highlight_uuid":"  h 1 "})j"),
       std::nullopt, "epubcfi(/6/4, /1:0)", "h 1"},
      {"note's book when the excerpt has none",
       excerpt(R"j(},"excerpt_text":"","cfi_range":"epubcfi(/2)"})j"), "B", "epubcfi(/2)",
       std::nullopt},
      {"note of another book", excerpt(R"j(},"excerpt_text":"","cfi_range":"epubcfi(/2)"})j"), "C",
       std::nullopt, std::nullopt},
      {"excerpt of another book",
       excerpt(R"j(,"book_uuid":"C"},"excerpt_text":"","cfi_range":"epubcfi(/2)"})j"), "B",
       std::nullopt, std::nullopt},
      {"blank range", excerpt(R"j(,"book_uuid":"B"},"excerpt_text":"","cfi_range":"   "})j"),
       std::nullopt, std::nullopt, std::nullopt},
      {"upper case prefix",
       excerpt(R"j(,"book_uuid":"B"},"excerpt_text":"","cfi_range":"EPUBCFI(/2)"})j"), std::nullopt,
       std::nullopt, std::nullopt},
      {"pdf position",
       excerpt(R"j(,"book_uuid":"B"},"excerpt_text":"","cfi_range":"pdf-page:3"})j"), std::nullopt,
       std::nullopt, std::nullopt},
      {"reader context anchor",
       excerpt(R"j(,"book_uuid":"B"},"excerpt_text":"","cfi_range":"epubcfi(/2)",)j"
               R"j("source_role":"reader_context_anchor"})j"),
       std::nullopt, std::nullopt, std::nullopt},
      {"unreadable payload", "{", "B", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The book asked for is "B" in every case. The times 3 and 9 differ so that swapping them
    // would fail.
    const auto marker = note_excerpt_marker("n", "b", c.payload, c.note_book, "B", 3, 9);
    ASSERT_EQ(marker.has_value(), c.cfi.has_value()) << c.name;
    // Cases without a marker end here, since the assertion above has already compared presence.
    if (!marker) continue;
    EXPECT_EQ(marker->cfi_range, *c.cfi) << c.name;
    EXPECT_EQ(marker->book_uuid, "B") << c.name;
    EXPECT_EQ(marker->highlight_uuid, c.highlight) << c.name;
    EXPECT_EQ(marker->created_at, 3);
    EXPECT_EQ(marker->updated_at, 9);
  }
}

TEST(ExcerptAccessors, HighlightAndBookOfAnExcerpt) {
  // The \t is a JSON escape that becomes a tab once parsed, so both values hold inner white space
  // that has to shrink to one space.
  const std::string linked = excerpt(R"j(,"book_uuid":" b  1 "},"excerpt_text":"",)j"
                                     R"j("highlight_uuid":" h\t1 "})j");
  EXPECT_EQ(excerpt_payload_highlight_uuid(linked), "h 1");
  EXPECT_EQ(
      excerpt_payload_highlight_uuid(excerpt(R"j(},"excerpt_text":"","highlight_uuid":" "})j")),
      std::nullopt);
  // Valid JSON that is not an object gives none, the same as a payload without a usable id.
  EXPECT_EQ(excerpt_payload_highlight_uuid("[]"), std::nullopt);
  EXPECT_EQ(book_excerpt_book_uuid("book_excerpt", linked), "b 1");
  // The block type is compared with case, so a differently cased type gives none even though the
  // payload is the same.
  EXPECT_EQ(book_excerpt_book_uuid("Book_Excerpt", linked), std::nullopt);
  EXPECT_EQ(book_excerpt_book_uuid("book_excerpt", "{"), std::nullopt);
}

// Leaves search_hint and locator_json at their defaults. Tests that depend on either set it on the
// returned input.
ReaderAskBookContextInput reader_input(std::optional<std::string> kind, std::string text) {
  ReaderAskBookContextInput input;
  input.book = {"B", "Title", std::nullopt};
  input.screen_text = std::move(text);
  input.follow_up_kind = std::move(kind);
  input.cfi_range = "epubcfi(/6/2)";
  input.chapter_label = "One";
  return input;
}

TEST(ReaderAskBookContext, FollowUpKindsShapeTextAndAnchor) {
  struct Case {
    std::optional<std::string> kind;
    std::string segment_kind;
    std::string text;
    std::string excerpt_text;
  };
  // White space at both ends and a double space inside tell trimming from collapsing: trimming
  // gives "a  b", collapsing gives "a b".
  const std::string screen = "\n a  b \t";
  // Lookup and footnote keep the inner spacing and store the text in the anchor too. The other
  // kinds collapse it and leave the anchor's excerpt_text empty, and only lookup yields an
  // ai_response segment.
  const std::vector<Case> cases = {
      {"lookup", "ai_response", "a  b", "a  b"},
      {"footnote", "book_excerpt", "a  b", "a  b"},
      {"explain", "book_excerpt", "a b", ""},
      {std::nullopt, "book_excerpt", "a b", ""},
  };
  for (const auto& c : cases) {
    auto context = build_reader_ask_book_context(reader_input(c.kind, screen));
    ASSERT_TRUE(context);
    const auto& segment = context->runtime_context_segment;
    EXPECT_EQ(segment.kind, c.segment_kind);
    EXPECT_EQ(segment.text, c.text);
    // With no hint given, the hint is taken from the segment's text, while source_snapshot stays
    // absent.
    EXPECT_EQ(segment.search_hint, c.text);
    EXPECT_EQ(segment.source_snapshot, std::nullopt);
    auto anchor = parse_book_excerpt_payload(context->anchor_payload_json);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->excerpt_text, c.excerpt_text);
    EXPECT_EQ(anchor->source_role, "reader_context_anchor");
    EXPECT_EQ(anchor->book_ref.link_state, "reader_context_anchor");
    EXPECT_EQ(anchor->locator_label, "One");
  }
  auto input = reader_input("lookup", std::string(200, 'x'));
  // An empty hint is not the same as an absent one: it is kept as given, and source_snapshot
  // becomes empty instead of none.
  input.search_hint = "";
  auto context = build_reader_ask_book_context(input);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->runtime_context_segment.search_hint, "");
  EXPECT_EQ(context->runtime_context_segment.source_snapshot, "");
  input.search_hint.reset();
  context = build_reader_ask_book_context(input);
  // The derived hint is cut to 120 of the 200 characters, with no "..." added.
  EXPECT_EQ(context->runtime_context_segment.search_hint, std::string(120, 'x'));
}

TEST(ReaderAskBookContext, TranslationPositionNeedsABlockUuid) {
  struct Case {
    std::string locator;
    std::optional<std::string> block;
  };
  // A blank uuid counts as missing, and without a uuid the index 4 is dropped as well. A locator
  // that is not JSON has the same effect and does not stop the context from being built.
  const std::vector<Case> cases = {
      {R"j({"translation_block_uuid":" t  1 ","translation_block_index":4})j", "t 1"},
      {R"j({"translation_block_uuid":"  ","translation_block_index":4})j", std::nullopt},
      {R"j({"translation_block_index":4,"translation_text_start_offset":1})j", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto input = reader_input(std::nullopt, "x");
    input.locator_json = c.locator;
    auto context = build_reader_ask_book_context(input);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->runtime_context_segment.translation_block_uuid, c.block) << c.locator;
    auto anchor = parse_book_excerpt_payload(context->anchor_payload_json);
    EXPECT_EQ(anchor->translation_block_uuid, c.block) << c.locator;
    // The index is expected exactly when the uuid is, in both the anchor and the segment.
    const std::optional<int64_t> index = c.block ? std::optional<int64_t>(4) : std::nullopt;
    EXPECT_EQ(anchor->translation_block_index, index) << c.locator;
    EXPECT_EQ(context->runtime_context_segment.translation_block_index, index) << c.locator;
  }
}

}  // namespace
}  // namespace bq::domain
