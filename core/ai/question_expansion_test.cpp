/*
 * Pins down which labels allow expansion, how the request text is built and how a reply is
 * cleaned. The labels run from a table; the second test passes one list first as context and then
 * as a selection, then checks the finished request and the cleaning. No model is called.
 */
#include "core/ai/question_expansion.h"

#include <gtest/gtest.h>

namespace bq::ai {
namespace {

AskBookContextSegment excerpt_segment(std::string text) {
  AskBookContextSegment segment;
  segment.kind = AskBookContextKind::kBookExcerpt;
  segment.text = std::move(text);
  return segment;
}

TEST(QuestionExpansion, LabelsThatExpand) {
  struct Case {
    std::optional<std::string> label;
    bool expands;
  };
  // Labels are compared after trimming and without regard to case: " Theme " expands, "CONTEXT"
  // does not.
  const Case cases[] = {{std::nullopt, true},     {"theme", true}, {" Theme ", true},
                        {"unknown", true},        {"plot", false}, {"CONTEXT", false},
                        {" clarification", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(label_allows_question_expansion(c.label), c.expands) << c.label.value_or("none");
  }
}

TEST(QuestionExpansion, PromptModesAndReplyCleaning) {
  const std::vector<AskBookContextSegment> context{excerpt_segment("a<b")};
  const std::string cursor = build_question_expand_prompt("  T&T ", context, std::nullopt, "Why?");
  // Searching backwards from position 0 can match only at the start, so this fixes the order of
  // the opening elements as well as their text.
  EXPECT_EQ(cursor.rfind("<reader_question_expand_request>\n<note_title>T&amp;T</note_title>\n"
                         "<mode>cursor_question</mode>\n<reader_question>Why?</reader_question>\n"
                         "<task>expand_reader_question_into_generation_instruction</task>\n",
                         0),
            0u);
  EXPECT_EQ(cursor.find("selected_context"), std::string::npos);
  // The mode follows from whether a selection is passed, even when the context list is empty.
  const std::string selection = build_question_expand_prompt(std::nullopt, {}, context, "Q");
  EXPECT_NE(selection.find("<mode>selection_question</mode>"), std::string::npos);
  EXPECT_NE(selection.find("<selected_context>"), std::string::npos);
  const auto request = build_question_expand_request(std::nullopt, context, std::nullopt, "Q", "en",
                                                     {}, domain::prompt_preset::Humanities{});
  ASSERT_EQ(request.messages.size(), 2u);
  EXPECT_EQ(request.messages[0].role, "system");
  EXPECT_DOUBLE_EQ(request.temperature, 0.35);
  EXPECT_TRUE(request.tools.empty());

  EXPECT_EQ(*clean_expanded_question_reply("  \"Explain the theme.\"  "), "Explain the theme.");
  // Quotes are taken from the ends only, so the line break inside survives.
  EXPECT_EQ(*clean_expanded_question_reply("'line one\nline two'"), "line one\nline two");
  EXPECT_EQ(clean_expanded_question_reply(" \n ").error().display(), "empty ai response");
}

}  // namespace
}  // namespace bq::ai
