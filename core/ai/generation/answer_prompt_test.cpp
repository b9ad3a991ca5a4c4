/*
 * Checks the answer request as text: the first two tests fill a prompt input, build the request
 * and look for tags or phrases in its first and last messages. They set the English locale,
 * because the phrases looked for come from the English instructions. The last test checks the
 * choice of reading preset alone, without building a request.
 */
#include "core/ai/generation/answer_prompt.h"

#include <gtest/gtest.h>

#include "core/ai/generation/answer_request.h"

namespace bq::ai {
namespace {

AskBookContextSegment excerpt(std::string text) {
  AskBookContextSegment s;
  s.kind = AskBookContextKind::kBookExcerpt;
  s.text = std::move(text);
  return s;
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A selection changes the mode and the cutoff but keeps the paragraph task, while ask-book mode
// changes the mode and the task but keeps the context cutoff.
TEST(AnswerPrompt, ModeTaskPoliciesAndCutoffFollowTheKindOfAnswer) {
  struct Case {
    const char* name;
    bool ask_book;
    bool selected;
    const char* mode;
    const char* task;
    const char* cutoff;
  };
  const Case cases[] = {
      {"cursor", false, false, "cursor_question", "write_one_following_paragraph",
       "note_answer_request.context"},
      {"selection", false, true, "selection_question", "write_one_following_paragraph",
       "note_answer_request.selected_context"},
      {"conversation", true, false, "ask_book_current_page", "write_one_contextual_book_answer",
       "note_answer_request.context"},
  };
  for (const Case& c : cases) {
    AskBookAnswerPromptInput input;
    input.question = "Why?";
    input.locale = "en";
    input.ask_book_mode = c.ask_book;
    input.preset = domain::prompt_preset::SpoilerFree{};
    // Left unset in the other rows, because an engaged list, even an empty one, would already turn
    // the cursor row into a selection.
    if (c.selected) input.selected_segments = std::vector{excerpt("a line")};
    const clients::LlmRequest request = build_ask_book_answer_request(input, {});
    // No history is set, so the request holds the system and user messages alone, at 0 and 1.
    ASSERT_EQ(request.messages.size(), 2u) << c.name;
    const std::string& system = request.messages[0].content;
    const std::string& user = request.messages[1].content;
    EXPECT_TRUE(has(user, std::string("<mode>") + c.mode + "</mode>")) << c.name;
    EXPECT_TRUE(has(user, std::string("<task>") + c.task + "</task>")) << c.name;
    EXPECT_EQ(has(user, "<ask_book_policy>"), c.ask_book) << c.name;
    EXPECT_TRUE(has(user, "<current_turn_policy>")) << c.name;
    // The phrase depends on the locale being en; with no locale the Chinese instruction would be
    // used and the phrase would be absent.
    EXPECT_EQ(has(system, "Ask Book mode:"), c.ask_book) << c.name;
    EXPECT_TRUE(has(system, std::string("<cutoff_source>") + c.cutoff + "</cutoff_source>"))
        << c.name;
    // An empty context still gives its element.
    EXPECT_TRUE(has(user, "<context>\n\n</context>")) << c.name;
    EXPECT_DOUBLE_EQ(request.temperature, 0.7);
    EXPECT_FALSE(request.web_search);
  }
}

TEST(AnswerPrompt, UserTextIsEscapedAndBlankExtrasAreLeftOut) {
  AskBookAnswerPromptInput input;
  input.question = "a < b & c";
  // The hint equals the question but for outer spaces, so it must be dropped as a repeat; the
  // blank memory must leave no tags.
  input.generation_hint = "  a < b & c  ";
  input.memory_text = "   ";
  input.locale = "en";
  const clients::LlmRequest request = build_ask_book_answer_request(input, {});
  const std::string& user = request.messages.back().content;
  EXPECT_TRUE(has(user, "<question priority=\"highest\">a &lt; b &amp; c</question>"));
  EXPECT_FALSE(has(user, "generation_hint"));
  EXPECT_FALSE(has(request.messages[0].content, "conversation_memory"));

  input.generation_hint = "Explain the comparison";
  input.memory_text = "The reader asked about b.";
  input.history = {{"user", "earlier", {}, std::nullopt, std::nullopt},
                   {"assistant", "answer", {}, std::nullopt, std::nullopt}};
  const clients::LlmRequest full = build_ask_book_answer_request(input, {});
  // System, two history messages and the question: the history stays in order between the other
  // two, so index 1 is its oldest message.
  ASSERT_EQ(full.messages.size(), 4u);
  EXPECT_EQ(full.messages[1].content, "earlier");
  EXPECT_TRUE(has(full.messages.back().content,
                  "<generation_hint policy=\"secondary_non_authoritative\">Explain the "
                  "comparison</generation_hint>"));
  EXPECT_TRUE(has(full.messages[0].content,
                  "<conversation_memory policy=\"secondary_may_be_incomplete_current_user_wins\">"
                  "\nThe reader asked about b.\n</conversation_memory>"));
}

TEST(AnswerPrompt, TheReadingPresetFollowsTheSpoilerPolicyWithoutAChoice) {
  AskBookAnswerGenerateRequest request;
  request.spoiler_policy = AskBookSpoilerPolicy::kAvoid;
  EXPECT_TRUE(
      std::holds_alternative<domain::prompt_preset::SpoilerFree>(answer_reading_preset(request)));
  request.spoiler_policy = AskBookSpoilerPolicy::kUnrestricted;
  EXPECT_TRUE(
      std::holds_alternative<domain::prompt_preset::Humanities>(answer_reading_preset(request)));
  // The explicit preset is set while the policy is unrestricted, and wins over the humanities
  // default.
  request.prompt_preset = domain::prompt_preset::CriticalReading{};
  EXPECT_TRUE(std::holds_alternative<domain::prompt_preset::CriticalReading>(
      answer_reading_preset(request)));
}

}  // namespace
}  // namespace bq::ai
