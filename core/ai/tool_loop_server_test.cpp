// A tool loop driven against the loopback model server: the server answers
// each round by a marker in the conversation's last message, so the whole
// run is scripted.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/ai/clients/dispatch.h"
#include "core/ai/tool_loop.h"
#include "core/ai/tool_schema.h"
#include "testing/ai/model_server.h"

namespace bq::ai {
namespace {

using clients::Json;
using clients::LlmMessage;

// The minimum of 1 on `limit` is what the scripted second call breaks with its 0, and the text of
// that violation is the marker the server waits for in round 2. A changed bound therefore needs a
// changed script.
AiToolDefinition search_tool() {
  AiToolDefinition tool;
  tool.name = "book.search_text";
  tool.description = "Search the book's text.";
  auto limit = AiToolSchema::of_type(AiToolSchemaType::kInteger);
  limit.minimum = 1.0;
  auto query = AiToolSchema::of_type(AiToolSchemaType::kString);
  tool.parameters = AiToolSchema::object({{"query", query}, {"limit", limit}}, {"query"});
  return tool;
}

// The server calls the tool `book__search_text`, while check_tool_call_identity compares with
// `book.search_text`. The `$.limit` violation expected below can appear only if the name has been
// turned back on the way in, since the name is checked before the arguments.
TEST(ToolLoopAgainstServer, ScriptedRoundsValidateCallsReportBrokenArgumentsAndEnd) {
  auto server = testing::ModelServer::start(
      {{"rules",
        {// Round 1: a valid call and one whose limit breaks the schema.
         {{"marker", "Who is Ishmael"},
          {"reply",
           {{"tool_calls",
             {{{"id", "c1"}, {"name", "book__search_text"}, {"arguments", {{"query", "Ishmael"}}}},
              {{"id", "c2"},
               {"name", "book__search_text"},
               {"arguments", {{"query", "whale"}, {"limit", 0}}}}}}}}},
         // Round 2 (after the refused call): arguments that are not JSON.
         {{"marker", "number is less than 1"},
          {"reply",
           {{"tool_calls",
             {{{"id", "c3"}, {"name", "book__search_text"}, {"arguments_text", "{broken"}}}}}}},
         // Round 3 (after the harness's message): the answer.
         {{"marker", "tool_call_error"}, {"reply", {{"text", "Ishmael narrates."}}}}}}});
  ASSERT_TRUE(server) << server.error().display();

  domain::LlmConfig config;
  config.base_url = (*server)->url("/v1");
  config.api_key = "sk-loop";
  config.model = "loopback-small";
  const auto definition = search_tool();
  clients::LlmToolDefinition offered{definition.name, definition.description,
                                     *normalize_tool_json_schema(definition.parameters), true};

  ToolLoopTranscript t;
  t.messages = {{"system", "You research books.", {}, std::nullopt, std::nullopt},
                {"user", "Who is Ishmael?", {}, std::nullopt, std::nullopt}};
  std::vector<std::string> tool_results;
  std::string answer;
  const auto clients = clients::build_llm_client_set();
  while (t.round < t.round_limit) {
    ++t.round;
    // Fitting comes before the copy into the request, so that a replaced span is also gone from
    // what is sent. With the ceiling not enforced, the 0 has no effect.
    ASSERT_TRUE(fit_tool_transcript_to_context(t, config, false, 0));
    clients::LlmRequest request;
    request.messages = t.messages;
    request.tools = {offered};
    auto reply = clients::complete_llm_request(clients, config, request);
    // The round was counted before the call, so a broken reply uses one up and a model that keeps
    // sending broken JSON still meets the limit. The appended message is what the next request
    // ends with, and another kind of error ends the test here.
    if (!reply) {
      ASSERT_TRUE(tool_call_error_result(t.messages, reply.error())) << reply.error().display();
      continue;
    }
    if (reply->tool_calls.empty()) {
      answer = reply->content;
      break;
    }
    // Taken before the assistant message is added, so the span holds the calls together with their
    // results: messages 2, 3 and 4 here, as [2, 5). A span without the calls would leave them
    // unanswered once it is replaced.
    size_t start = t.messages.size();
    t.messages.push_back(
        {"assistant", reply->content, reply->tool_calls, reply->reasoning, std::nullopt});
    ReadResultSpan span{start, 0, {}};
    for (const auto& call : reply->tool_calls) {
      auto checked =
          check_tool_call_identity(definition, {call.id, call.name, std::nullopt, call.arguments});
      Json result = checked ? Json{{"passages", {"Ishmael is the narrator"}}}
                            : Json{{"error", checked.error().display()}};
      tool_results.push_back(result.dump());
      // A refused call is answered too, under its own id, so the model can see why and correct it.
      // The result of c2 comes last, where the server looks for its marker.
      t.messages.push_back({"tool", result.dump(), {}, std::nullopt, call.id});
      span.tools.insert(call.name);
    }
    span.end = t.messages.size();
    // Keeps the rule that the newest span starts exactly at `protected_start`, so the next fitting
    // leaves this round alone.
    t.protected_start = start;
    t.read_spans.push_back(std::move(span));
  }
  EXPECT_EQ(answer, "Ishmael narrates.");
  EXPECT_EQ(t.round, 3u);
  ASSERT_EQ(tool_results.size(), 2u);
  EXPECT_EQ(tool_results[1], R"({"error":"$.limit: number is less than 1"})");
  EXPECT_EQ(
      t.messages.back().content,
      R"({"executed":false,"tool_call_error":"invalid JSON arguments for book__search_text"})");

  // The service got the schema as written and the tool results back.
  auto log = (*server)->log();
  ASSERT_TRUE(log) << log.error().display();
  ASSERT_EQ(log->size(), 3u);
  const Json first = Json::parse((*log)[0]["body"].get<std::string>());
  EXPECT_EQ(first["tools"][0]["function"]["parameters"]["properties"]["limit"]["minimum"], 1.0);
  const Json last = Json::parse((*log)[2]["body"].get<std::string>())["messages"];
  // Two opening messages, the assistant message, two tool results and the notice about broken JSON
  // make six. The broken call itself was never recorded.
  ASSERT_EQ(last.size(), 6u);
  EXPECT_EQ(last[4]["role"], "tool");
  EXPECT_EQ(last[4]["tool_call_id"], "c2");
  EXPECT_EQ(last[5]["role"], "user");
}

}  // namespace
}  // namespace bq::ai
