/*
 * Checks how a conversation is cut down to a token budget, from the small helpers up to the
 * finished answer request. The first tests call the text fitting, turn pairing, segment selection
 * and error matching directly, with inputs small enough to trace by hand. The fixture tests then
 * run compact_ask_book_conversation as a whole and judge it by message count, message content and
 * total cost. An added history turn shows up as two more messages, which is how they tell a turn
 * sent in full from one replaced by the memory.
 */
#include "core/ai/generation/conversation_compaction.h"

#include <gtest/gtest.h>

#include "core/ai/context_budget.h"

namespace bq::ai {
namespace {

// The braces fill the record by position: uuid, role, content, sort_order. The first three are all
// strings, so swapping two of them would still compile and only show up as odd test results.
AskBookConversationMessage message(std::string uuid, std::string role, std::string content,
                                   int64_t sort_order) {
  return {std::move(uuid), std::move(role), std::move(content), sort_order};
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(ConversationCompaction, FittingKeepsHeadAndTailWithinTheBudget) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += static_cast<char>('a' + i % 26);
  const std::string fitted = fit_text_to_token_budget(text, 100);
  EXPECT_LE(estimate_text_tokens(fitted), 100u);
  // The input holds only the letters a to z, so a newline found here can only come from the
  // inserted marker, and `cut` is exactly the length of the head.
  const size_t cut = fitted.find("\n\u2026\n");
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(fitted.substr(0, cut), text.substr(0, cut));
  const std::string tail = fitted.substr(cut + std::string("\n\u2026\n").size());
  EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
  // The largest cut that fits: one more character would not.
  EXPECT_GT(estimate_text_tokens(fitted + "x"), 99u);
  // A limit of 3 leaves no room for head, marker and tail, and the prefix that is tried instead
  // comes out empty too.
  EXPECT_EQ(fit_text_to_token_budget(text, 3), "");
  EXPECT_EQ(fit_text_to_token_budget("  short  ", 100), "short");
  EXPECT_EQ(fit_text_to_token_budget("short", 0), "");
}

// Only u1 to a3 form a turn. a0 has no user message before it, the source_context entry is passed
// over without splitting the turn, and the blank u5 and the unanswered u6 give nothing. The two
// user messages are trimmed and joined by a blank line, and the turn takes its uuid and sort order
// from the later one, u2.
TEST(ConversationCompaction, TurnsPairUsersWithTheAnswerAndSkipStrays) {
  const std::vector<AskBookConversationMessage> messages = {
      message("a0", "assistant", "stray answer", 0), message("u1", "user", " first ", 1),
      message("s", "source_context", "excerpt", 2),  message("u2", "user", "second", 3),
      message("a3", "assistant", " answer ", 4),     message("u5", "user", "   ", 5),
      message("u6", "user", "unanswered", 6)};
  const std::vector<ConversationTurn> turns = pair_conversation_turns(messages);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].user_content, "first\n\nsecond");
  EXPECT_EQ(turns[0].user_uuid, "u2");
  EXPECT_EQ(turns[0].user_sort_order, 3);
  EXPECT_EQ(turns[0].assistant_content, "answer");
}

// The excerpt `s` is offered both as selected and as context. Selected segments are taken first,
// so the copy in context is the one dropped and only `other` remains there. The budget of 10000 is
// ample, so the drop comes from the repeat and not from lack of room.
TEST(ConversationCompaction, ARepeatedSegmentIsTakenOnceInTheSelection) {
  AskBookContextSegment s;
  s.kind = AskBookContextKind::kBookExcerpt;
  s.text = " Call me Ishmael. ";
  s.book_uuid = "b";
  s.href = "c1.xhtml";
  AskBookContextSegment other = s;
  other.text = "Some years ago";
  const std::vector<AskBookContextSegment> selected = {s};
  const FittedContextSegments fitted =
      select_context_segments({s, other}, &selected, nullptr, 10000);
  ASSERT_EQ(fitted.selected.size(), 1u);
  EXPECT_EQ(fitted.selected[0].text, "Call me Ishmael.");
  ASSERT_EQ(fitted.context.size(), 1u);
  EXPECT_EQ(fitted.context[0].text, "Some years ago");
  // Nothing is taken once the budget is down to the floor.
  EXPECT_TRUE(select_context_segments({s}, nullptr, nullptr, 47).context.empty());
}

TEST(ConversationCompaction, ContextLengthErrorsAreRecognisedByTheirPhrases) {
  EXPECT_TRUE(is_context_length_error(Error("http 400: context_length_exceeded")));
  EXPECT_TRUE(is_context_length_error(Error("Prompt is too long: 300000 tokens")));
  EXPECT_FALSE(is_context_length_error(Error("http 429: rate limited")));
}

class CompactionRequests : public ::testing::Test {
 protected:
  // The result keeps a pointer to `request`, so the caller's request must outlive it; a temporary
  // would leave the pointer dangling.
  CompactionInputs inputs(const AskBookAnswerGenerateRequest& request) {
    CompactionInputs in;
    in.request = &request;
    in.question = "What now?";
    in.expanded_prompt = "What now?";
    return in;
  }
  LlmTierConfigs configs_{{}, {}};
  clients::LlmClientSet clients_;
};

TEST_F(CompactionRequests, AValidMemoryCoveringEveryTurnReachesThePromptWithoutHistory) {
  AskBookAnswerGenerateRequest request;
  request.locale = "en";
  AskBookConversationContext conversation;
  conversation.messages = {message("u1", "user", "Who is Ahab?", 1),
                           message("a2", "assistant", "The captain.", 2)};
  AskBookConversationMemory memory;
  memory.version = 1;
  memory.covered_through_sort_order = 2;
  // The messages must be in place before this line, as the hash is taken over their content. The
  // bound of 2 takes in both, matching covered_through_sort_order.
  memory.source_hash = conversation_source_hash(conversation.messages, 2);
  memory.summary = "The reader asked about Ahab.";
  conversation.memory = memory;
  request.conversation_context = conversation;

  // No compaction call can run: the memory covers every turn.
  CompactedAnswerRequest out =
      compact_ask_book_conversation(clients_, configs_, inputs(request), {}, false, true);
  EXPECT_FALSE(out.memory);
  ASSERT_EQ(out.request.messages.size(), 2u);
  EXPECT_TRUE(has(out.request.messages[0].content, "The reader asked about Ahab."));

  // Edited history or another version: the memory is ignored and the turn
  // comes back as history.
  for (int variant = 0; variant < 2; ++variant) {
    // Each pass starts from a fresh copy of the valid request, so exactly one thing is wrong at a
    // time: in variant 0 the stored hash no longer matches the edited text, in variant 1 the hash
    // still matches but the version is 2.
    AskBookAnswerGenerateRequest changed = request;
    if (variant == 0) changed.conversation_context->messages[0].content = "Who is Ishmael?";
    if (variant == 1) changed.conversation_context->memory->version = 2;
    CompactedAnswerRequest again =
        compact_ask_book_conversation(clients_, configs_, inputs(changed), {}, false, true);
    // Two messages as before plus the user and assistant messages of the turn, which sit at
    // indexes 1 and 2.
    ASSERT_EQ(again.request.messages.size(), 4u) << variant;
    EXPECT_FALSE(has(again.request.messages[0].content, "conversation_memory")) << variant;
    EXPECT_EQ(again.request.messages[2].content, "The captain.") << variant;
  }
}

// Twenty turns of 6000 characters each, 120000 in all, are far over the limit. At least four
// messages must remain, so the budget may not be met by dropping the whole history. With
// compaction disallowed, no memory may come back.
TEST_F(CompactionRequests, TheTightBudgetKeepsTheRequestWithin3072Tokens) {
  AskBookAnswerGenerateRequest request;
  request.locale = "en";
  AskBookConversationContext conversation;
  for (int i = 0; i < 20; ++i) {
    conversation.messages.push_back(
        message("u" + std::to_string(i), "user", std::string(2000, 'q'), 2 * i));
    conversation.messages.push_back(
        message("a" + std::to_string(i), "assistant", std::string(4000, 'a'), 2 * i + 1));
  }
  request.conversation_context = conversation;
  CompactedAnswerRequest out =
      compact_ask_book_conversation(clients_, configs_, inputs(request), {}, true, false);
  EXPECT_LE(llm_messages_cost(out.request.messages), 3072u);
  EXPECT_GE(out.request.messages.size(), 4u);
  EXPECT_FALSE(out.memory);
}

}  // namespace
}  // namespace bq::ai
