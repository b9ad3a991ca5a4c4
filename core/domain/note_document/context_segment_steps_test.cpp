/*
 * Checks three steps on in-memory input: filtering stored segments into prompt context, finding a
 * usable source-context payload, and scanning note HTML for div elements. The search runs on
 * injected read and classify functions, so no real payload parsing takes part in it.
 */
#include "core/domain/note_document/context_segment_steps.h"

#include <gtest/gtest.h>

#include "core/domain/note_document/note_content.h"

namespace bq::domain {
namespace {

TEST(ContextSegmentStepsTest, PromptContextSkipsBlankTextAndTrimsOptionals) {
  NoteDocumentContextSegment blank;
  blank.kind = "user_text";
  blank.text = " \u3000 ";
  NoteDocumentContextSegment kept;
  kept.kind = "book_excerpt";
  kept.text = "  quote \n";
  kept.book_title = "  Title ";
  kept.chapter_label = "   ";
  kept.translation_block_index = 4;
  const auto out = note_prompt_context({blank, kept});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "quote");
  EXPECT_EQ(out[0].kind, "book_excerpt");
  EXPECT_EQ(out[0].book_title, "Title");
  EXPECT_EQ(out[0].chapter_label, std::nullopt);
  EXPECT_EQ(out[0].translation_block_index, 4);
}

struct Seg {
  std::string kind;
  std::string payload;
};

TEST(ContextSegmentStepsTest, SourceContextTakesTheFirstReadablePayload) {
  // Segment 0 has the wrong kind and is passed over although its payload would classify. Segment 1
  // fails to read, which does not end the search, and segment 2 wins before segment 3 counts.
  const std::vector<Seg> segments = {{"book_excerpt", "ai_response"},
                                     {"source_context", "!broken"},
                                     {"source_context", "ai_response"},
                                     {"source_context", "book_excerpt"}};
  std::function<Result<std::string>(const Seg&)> read = [](const Seg& s) -> Result<std::string> {
    if (s.payload.starts_with("!")) return fail("unreadable");
    return s.payload;
  };
  std::function<std::string(const std::string&)> type = [](const std::string& p) { return p; };
  auto found = find_source_context(segments, read, type);
  ASSERT_TRUE(found);
  // Addresses are compared: the result points into the caller's vector, so that vector must
  // outlive it.
  EXPECT_EQ(found->segment, &segments[2]);
  EXPECT_EQ(found->type, SourceContextPayloadType::kAiResponse);
  EXPECT_FALSE(find_source_context(std::vector<Seg>{{"source_context", "!x"}}, read, type));
}

TEST(ContextSegmentStepsTest, NoteBlockElementsYieldEveryDivWithItsAttributes) {
  const auto elements = note_block_elements(
      R"(<div data-note-block-id="b1" data-note-block-type="book_excerpt"></div>)"
      R"(<DIV class="p">Hello</DIV>)");
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].block_id, "b1");
  EXPECT_EQ(elements[0].block_type, "book_excerpt");
  // The upper-case DIV is matched too.
  EXPECT_EQ(elements[1].html, "Hello");
  EXPECT_EQ(elements[1].block_id, std::nullopt);
  EXPECT_TRUE(note_block_elements("plain text, no elements").empty());
}

}  // namespace
}  // namespace bq::domain
