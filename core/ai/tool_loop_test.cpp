/*
 * Checks how a transcript is measured, shortened and continued after a broken tool call, without a
 * model or a server. Small builders make messages of a chosen size, and three_rounds joins them
 * into a transcript whose spans and `protected_start` agree with its messages. The fitting tests
 * pick the result size and the model name so that the total falls on a known side of the budget,
 * then check the messages and the shifted span positions together. The expected numbers depend on
 * the layout of three_rounds, so a change there reaches most of the fitting tests.
 */
#include "core/ai/tool_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ai/context_budget.h"
#include "core/utils/error_record.h"

namespace bq::ai {
namespace {

using clients::Json;
using clients::LlmMessage;
using clients::LlmToolCall;

LlmMessage message(std::string role, std::string content) {
  LlmMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// Makes an assistant message with one call per name, with the ids c0, c1 and so on and empty
// arguments.
LlmMessage assistant(std::vector<std::string> tools) {
  LlmMessage m = message("assistant", "");
  for (size_t i = 0; i < tools.size(); ++i) {
    m.tool_calls.push_back({"c" + std::to_string(i), tools[i], Json::object(), std::nullopt});
  }
  return m;
}

// A result of `chars` ASCII letters, so its characters and bytes are equal in number. Its id
// matches none that assistant() gives: these transcripts serve for sizes and spans, not for
// pairing calls with results.
LlmMessage tool(size_t chars) {
  LlmMessage m = message("tool", std::string(chars, 'x'));
  m.tool_call_id = "c";
  return m;
}

domain::LlmConfig model(std::string name) {
  domain::LlmConfig config;
  config.model = std::move(name);
  return config;
}

// The tool names come from a set, so they stand in ascending order and once each, although the
// oldest round calls book.search_text twice.
const char* kNotice =
    R"({"context_notice":"Older read results were omitted to fit the context. Read again if )"
    R"(needed.","tools":["book.read_passage","book.search_text"]})";

// Opening messages, then three rounds: [2, 6) with three large results,
// [6, 9) with two, and the latest round [9, 11) with one small result.
ToolLoopTranscript three_rounds(size_t result_chars) {
  ToolLoopTranscript t;
  t.messages = {message("system", "You research books."), message("user", "Who is Ishmael?")};
  t.messages.push_back(assistant({"book.search_text", "book.read_passage", "book.search_text"}));
  for (int i = 0; i < 3; ++i) t.messages.push_back(tool(result_chars));
  t.messages.push_back(assistant({"book.read_passage", "book.read_passage"}));
  for (int i = 0; i < 2; ++i) t.messages.push_back(tool(result_chars));
  t.messages.push_back(assistant({"book.read_passage"}));
  t.messages.push_back(tool(10));
  t.read_spans = {{2, 6, {"book.read_passage", "book.search_text"}},
                  {6, 9, {"book.read_passage"}},
                  {9, 11, {"book.read_passage"}}};
  // Must equal the start of the last span, which makes the round [9, 11) the latest one.
  t.protected_start = 9;
  return t;
}

TEST(ToolLoop, TokenEstimateAndContextBudget) {
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "鲸";
  // The expected values fit a fixed 4 tokens plus a quarter token per ASCII letter, rounded up:
  // "abcde" gives 2 + 4 = 6. Here the letters give 250 and the hundred Chinese characters 125, and
  // with the 4 that makes 379.
  EXPECT_EQ(estimate_text_tokens(std::string(1000, 'a') + chinese), 379u);
  EXPECT_EQ(estimate_text_tokens(std::string(40000, 'a')), 10004u);
  EXPECT_EQ(estimate_text_tokens(""), 4u);
  EXPECT_EQ(estimate_text_tokens("abcde"), 6u);
  struct Case {
    const char* model;
    bool tight;
    uint64_t budget;
  };
  // Upper case and blanks around the name do not keep a model from the large budget, an empty name
  // gets the same budget as llama3, and the tight form is far smaller.
  const Case cases[] = {{"GPT-4o-mini", false, 24000}, {"llama3", false, 11520},
                        {" qwen2.5 ", false, 24000},   {"claude-x", true, 3072},
                        {"pro1", false, 24000},        {"", false, 11520}};
  for (const auto& c : cases) {
    EXPECT_EQ(llm_context_budget(model(c.model), c.tight), c.budget) << c.model;
  }
}

TEST(ToolLoop, MessagesJsonIsCompactInFixedOrderWithMinimalEscapes) {
  LlmMessage full = message("assistant", "q\"\\\x01\x1f\b\f\n\r\té");
  full.reasoning_content = "think";
  full.tool_call_id = "id9";
  // The arguments are given as b, a and written as a, b, because a JSON object keeps its keys
  // sorted. The second call has no provider metadata, so that member is left out and not written
  // as null.
  full.tool_calls = {{"c1", "book.read_passage", {{"b", 1}, {"a", "x"}}, Json{{"sig", "s"}}},
                     {"c2", "t", Json::object(), std::nullopt}};
  EXPECT_EQ(*tool_loop_messages_json({message("user", "hi"), full}),
            R"([{"role":"user","content":"hi"},{"role":"assistant","content":"q\"\\\u0001\u001f)"
            R"(\b\f\n\r\té","reasoning_content":"think","tool_call_id":"id9","tool_calls":[)"
            R"({"id":"c1","name":"book.read_passage","arguments":{"a":"x","b":1},)"
            R"("provider_metadata":{"sig":"s"}},{"id":"c2","name":"t","arguments":{}}]}])");
  EXPECT_EQ(*tool_loop_messages_json({}), "[]");
  // The byte 0xff occurs in no valid UTF-8 text, so the call must fail and not write a damaged
  // string.
  EXPECT_FALSE(tool_loop_messages_json({message("user", "bad \xff byte")}));
}

TEST(ToolLoop, OldestSpanIsReplacedUntilTheTranscriptFits) {
  // 5 results of 20,000 characters are about 25,000 tokens; without the
  // three of the oldest round the rest fits 11,520.
  auto t = three_rounds(20000);
  ASSERT_TRUE(fit_tool_transcript_to_context(t, model("llama3"), false, 0));
  // The four messages of [2, 6) become one notice, so 11 - 4 + 1 = 8 remain and everything behind
  // moves down by 3. The span [6, 9) becomes [3, 6), and `protected_start` goes from 9 to 6.
  ASSERT_EQ(t.messages.size(), 8u);
  EXPECT_EQ(t.messages[2].role, "user");
  EXPECT_EQ(t.messages[2].content, kNotice);
  // The notice is a plain user message. With the calls gone, a leftover tool_call_id would point
  // to nothing.
  EXPECT_TRUE(t.messages[2].tool_calls.empty());
  EXPECT_FALSE(t.messages[2].tool_call_id);
  EXPECT_EQ(t.messages[3].tool_calls.size(), 2u);
  ASSERT_EQ(t.read_spans.size(), 2u);
  EXPECT_EQ(t.read_spans[0].start, 3u);
  EXPECT_EQ(t.read_spans[0].end, 6u);
  EXPECT_EQ(t.read_spans[1].start, 6u);
  EXPECT_EQ(t.protected_start, 6u);

  // The larger budget of a large-context model needs no replacement.
  auto roomy = three_rounds(15000);
  auto before = roomy.messages;
  ASSERT_TRUE(fit_tool_transcript_to_context(roomy, model("gpt-4o"), false, 0));
  EXPECT_EQ(roomy.messages, before);
  EXPECT_EQ(roomy.read_spans.size(), 3u);
}

TEST(ToolLoop, LatestRoundEmptyQueueAndShortSpansStayAsTheyAre) {
  // Far over budget, but both older rounds go and the latest round is kept.
  auto t = three_rounds(200000);
  ASSERT_TRUE(fit_tool_transcript_to_context(t, model("llama3"), false, 0));
  // Two replacements: 11 messages become 8, then the three of the second round become one notice,
  // which leaves 6. `protected_start` goes from 9 to 6 to 4. The call succeeds although the kept
  // result alone is over budget.
  EXPECT_EQ(t.messages.size(), 6u);
  EXPECT_EQ(t.messages[3].content, R"({"context_notice":"Older read results were omitted to )"
                                   R"(fit the context. Read again if needed.","tools":[)"
                                   R"("book.read_passage"]})");
  ASSERT_EQ(t.read_spans.size(), 1u);
  EXPECT_EQ(t.read_spans[0].start, t.protected_start);
  EXPECT_EQ(t.protected_start, 4u);

  // Without spans nothing may be replaced, however long the messages are.
  auto no_spans = three_rounds(200000);
  no_spans.read_spans.clear();
  auto before = no_spans.messages;
  ASSERT_TRUE(fit_tool_transcript_to_context(no_spans, model("llama3"), false, 0));
  EXPECT_EQ(no_spans.messages, before);

  // A span not longer than the notice is dropped and its message stays.
  ToolLoopTranscript short_span;
  // The system text alone is about 15,000 tokens, so fitting has to start, but a notice in place
  // of the one-letter result would make the transcript longer.
  short_span.messages = {message("system", std::string(60000, 's')), message("user", "q"), tool(1),
                         assistant({"book.read_passage"})};
  short_span.read_spans = {{2, 3, {"book.read_passage"}}, {3, 4, {"book.read_passage"}}};
  short_span.protected_start = 3;
  before = short_span.messages;
  ASSERT_TRUE(fit_tool_transcript_to_context(short_span, model("llama3"), false, 0));
  EXPECT_EQ(short_span.messages, before);
  ASSERT_EQ(short_span.read_spans.size(), 1u);
  EXPECT_EQ(short_span.read_spans[0].start, 3u);
}

TEST(ToolLoop, ByteCeilingTakesThePlaceOfTheTokenBudget) {
  // About 1,400 tokens: far under any budget, but over a 5,000-byte ceiling.
  auto t = three_rounds(1000);
  ASSERT_TRUE(fit_tool_transcript_to_context(t, model("llama3"), true, 5000));
  EXPECT_EQ(t.messages[2].content, kNotice);
  EXPECT_EQ(t.read_spans.size(), 2u);
  EXPECT_LE(tool_loop_messages_json(t.messages)->size(), 5000u);

  // About 100,000 bytes are under this ceiling, so all eleven messages stay, although their 25,000
  // tokens or so exceed the 11,520 that llama3 gets without a ceiling.
  auto within = three_rounds(20000);
  ASSERT_TRUE(fit_tool_transcript_to_context(within, model("llama3"), true, 262144));
  EXPECT_EQ(within.messages.size(), 11u);
}

TEST(ToolLoop, OnlyBrokenToolArgumentsBecomeAMessageForTheModel) {
  std::vector<LlmMessage> messages = {message("user", "q")};
  EXPECT_FALSE(tool_call_error_result(messages, Error("llm request failed: 500")));
  // The right words are not enough: the error is known by its attached record, which this one
  // lacks.
  EXPECT_FALSE(tool_call_error_result(messages, Error("invalid JSON arguments for x")));
  EXPECT_EQ(messages.size(), 1u);
  Error broken = with_error_record(Error("invalid JSON arguments for book__search"),
                                   clients::ToolArgumentsJsonError{"book__search"});
  // The record is still found after context has been added to the error, and that context does not
  // get into the message for the model.
  EXPECT_TRUE(tool_call_error_result(messages, broken.context("book research")));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].role, "user");
  EXPECT_EQ(messages[1].content,
            R"({"executed":false,"tool_call_error":"invalid JSON arguments for book__search"})");
}

}  // namespace
}  // namespace bq::ai
