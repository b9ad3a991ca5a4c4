// The readers of whole (non-streamed) replies of the three families, over
// bodies as services send them.
#include <gtest/gtest.h>

#include "core/ai/clients/anthropic_client.h"
#include "core/ai/clients/google_client.h"
#include "core/ai/clients/openai_client.h"
#include "core/utils/uuid.h"

namespace bq::ai::clients {
namespace {

// Wraps a message object as the first choice. The second argument is raw JSON placed after that
// choice, so it must bring its own leading comma.
std::string chat(const std::string& message, const std::string& more_choices = "") {
  return R"({"choices":[{"message":)" + message + "}" + more_choices + "]}";
}

TEST(ReplyReaders, ChatCompletions) {
  // The dotted name travels as tags__list, and this list lets the reader turn it back into
  // tags.list.
  const std::vector<LlmToolDefinition> tools = {{"tags.list", "", Json::object(), false}};
  // Ends right after the arguments key, so each use appends the value and the closing braces.
  // Appending a quoted {} gives arguments as a JSON string, and appending a bare {"k":1} gives
  // them as an object.
  const std::string call =
      R"({"id":"c1","type":"function","function":{"name":"tags__list","arguments":)";
  struct Case {
    const char* label;
    std::string body;
    std::string error;  // empty: succeeds
    std::string content;
    size_t calls = 0;
  };
  // Null content is accepted when a tool call comes with it and is an error alone. Text that is
  // blank after trimming fails as empty, and so does a reply whose sole call is not of type
  // function. In the array form the choice and its message are positional arrays: the message
  // needs five entries, so ["x"] fails with its length.
  const Case cases[] = {
      {"first choice only", chat(R"({"content":"one"})", R"(,{"message":{"content":"two"}})"), "",
       "one"},
      {"trimmed content", chat(R"({"content":"  spaced  "})"), "", "spaced"},
      {"null content with a call", chat(R"({"content":null,"tool_calls":[)" + call + R"("{}"}}]})"),
       "", "", 1},
      {"null content alone", chat(R"({"content":null})"), "missing llm message content", ""},
      {"no choice", R"({"choices":[]})", "missing llm choice", ""},
      {"blank text", chat(R"({"content":"  "})"), "empty llm response", ""},
      {"only a non-function call",
       chat(
           R"({"content":"","tool_calls":[{"id":"x","type":"other","function":{"name":"a","arguments":"{}"}}]})"),
       "empty llm response", ""},
      {"broken arguments", chat(R"({"content":"","tool_calls":[)" + call + R"("{oops"}}]})"),
       "invalid JSON arguments for tags__list", ""},
      {"call without arguments",
       chat(
           R"({"content":"","tool_calls":[{"id":"x","type":"function","function":{"name":"a"}}]})"),
       "missing field `arguments`", ""},
      {"single part object", chat(R"({"content":{"type":"text","text":"a"}})"),
       R"(unsupported llm message content shape: {"text":"a","type":"text"})", ""},
      {"duplicate member", R"({"choices":[],"choices":[]})", "duplicate field `choices`", ""},
      {"array form", R"({"choices":[[["x",null,null,null,null]]]})", "", "x"},
      {"array of another length", R"({"choices":[[["x"]]]})", "invalid length 1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto reply = read_chat_completions_reply(c.body, tools);
    if (!c.error.empty()) {
      ASSERT_FALSE(reply) << reply->content;
      // Compares just the start of the message, so an error may add detail after the expected
      // text.
      EXPECT_EQ(reply.error().display().substr(0, c.error.size()), c.error);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ(reply->content, c.content);
    EXPECT_EQ(reply->tool_calls.size(), c.calls);
  }

  // One reply with two calls covers both argument forms and the metadata: the first call's
  // arguments are a string holding one space, the second's a plain object with extra_content
  // beside it.
  auto full = read_chat_completions_reply(
      chat(R"({"content":" text ","reasoning_content":"","reasoning_details":[1],)"
           R"("encrypted_content":"enc","tool_calls":[)" +
           call + R"(" "}},)" + call + R"({"k":1}},"extra_content":{"google":{}}}]})"),
      tools);
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->content, "text");
  EXPECT_EQ(full->reasoning, "");
  ASSERT_EQ(full->tool_calls.size(), 2u);
  EXPECT_EQ(full->tool_calls[0].name, "tags.list");
  // The blank argument string reads as an empty object instead of failing as broken JSON.
  EXPECT_EQ(full->tool_calls[0].arguments, Json::object());
  EXPECT_EQ(full->tool_calls[1].arguments, Json({{"k", 1}}));
  // The message's own fields travel on the first call. The content keeps its outer spaces here,
  // unlike the trimmed reply text, and the empty reasoning_content is left out.
  EXPECT_EQ(
      *full->tool_calls[0].provider_metadata,
      Json({{"chat_assistant_fields",
             {{"content", " text "}, {"encrypted_content", "enc"}, {"reasoning_details", {1}}}}}));
  // The second call carries its own extra_content and does not repeat the message fields.
  EXPECT_EQ(*full->tool_calls[1].provider_metadata,
            Json({{"gemini_extra_content", {{"google", Json::object()}}}}));

  // Content given as parts is split: the thinking part goes to the reasoning and the text part to
  // the content. No calls occur, so an empty tool list is enough.
  auto thinking = read_chat_completions_reply(
      chat(R"({"content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"ok"}]})"), {});
  ASSERT_TRUE(thinking);
  EXPECT_EQ(thinking->reasoning, "hm");
}

TEST(ReplyReaders, Anthropic) {
  // Six blocks: two thinking, one redacted, one text and two tool uses, the last of them without
  // an input.
  auto reply = read_anthropic_reply(
      R"({"content":[{"type":"thinking","thinking":"a","signature":"s"},{"type":"thinking","thinking":"b"},)"
      R"({"type":"redacted_thinking","data":"z"},{"type":"text","text":" hi "},)"
      R"({"type":"tool_use","id":"t1","name":"tags__list","input":{"x":1}},)"
      R"({"type":"tool_use","id":"t2","name":"b"}],"stop_reason":"tool_use"})");
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->content, "hi");
  // Thinking blocks are joined by a newline, and the redacted one adds nothing.
  EXPECT_EQ(reply->reasoning, "a\nb");
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  // The name is mapped back although no tool list is passed here.
  EXPECT_EQ(reply->tool_calls[0].name, "tags.list");
  // A missing input becomes an empty object.
  EXPECT_EQ(reply->tool_calls[1].arguments, Json::object());
  // The first call holds all six content blocks, not just its own, and the second holds no
  // metadata.
  EXPECT_EQ((*reply->tool_calls[0].provider_metadata)["anthropic_content"].size(), 6u);
  EXPECT_FALSE(reply->tool_calls[1].provider_metadata);
  const std::pair<const char*, const char*> failures[] = {
      {R"({"content":[{"type":"text","text":"  "}]})", "empty llm response"},
      {R"({"content":[{"type":"tool_use","name":"a"}]})", "tool use missing id"},
      {R"({"content":[{"type":"tool_use","id":"a"}]})", "tool use missing name"},
  };
  for (const auto& [body, error] : failures)
    EXPECT_EQ(read_anthropic_reply(body).error().display(), error);
  // A body without content is an error, not an empty reply.
  EXPECT_FALSE(read_anthropic_reply(R"({"type":"message"})"));
}

TEST(ReplyReaders, Google) {
  // Four parts: a thought, the answer and two function calls. The first call has a blank id and no
  // args, the second a real id, null args and a signature.
  auto reply = read_google_reply(
      R"({"candidates":[{"content":{"parts":[{"text":"think","thought":true},{"text":"answer"},)"
      R"({"functionCall":{"name":"a","id":" "}},{"functionCall":{"name":"b","id":"g2","args":null},"thoughtSignature":"sig"}]}}],)"
      R"("usageMetadata":{"totalTokenCount":3}})");
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->content, "answer");
  EXPECT_EQ(reply->reasoning, "think");
  ASSERT_EQ(reply->tool_calls.size(), 2u);
  // A blank id is replaced by a fresh lowercase UUID. That id did not come from the service, so
  // google_call_id is absent from the metadata below.
  EXPECT_TRUE(is_lower_uuid(reply->tool_calls[0].id));
  EXPECT_EQ((*reply->tool_calls[0].provider_metadata)["google_parts"].size(), 4u);
  EXPECT_FALSE(reply->tool_calls[0].provider_metadata->contains("google_call_id"));
  // The exact match shows that the signature is not repeated here; the complete parts are on the
  // first call.
  EXPECT_EQ(*reply->tool_calls[1].provider_metadata, Json({{"google_call_id", "g2"}}));
  EXPECT_EQ(reply->tool_calls[1].arguments, Json::object());
  // A reply with nothing but a thought counts as empty, as does a candidate without content. The
  // service's own error text is passed on with its spaces intact.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":"t","thought":true}]}}]})",
       "empty llm response"},
      {R"({"candidates":[{"finishReason":"SAFETY"}]})", "empty llm response"},
      {R"({})", "empty llm response"},
      {R"({"error":{"message":" quota "}})", "google api error:  quota "},
      {R"({"candidates":[{"content":{"parts":[{"functionCall":{"id":"x"}}]}}]})",
       "function call missing name"},
  };
  for (const auto& [body, error] : failures)
    EXPECT_EQ(read_google_reply(body).error().display(), error);
  // A null candidates member fails to read, while the absent one above reads as an empty response.
  EXPECT_FALSE(read_google_reply(R"({"candidates":null})"));
}

}  // namespace
}  // namespace bq::ai::clients
