// The three request bodies (and the Responses body) against golden JSON:
// members sorted by name, compact, exactly as they go on the wire.
#include <gtest/gtest.h>

#include "core/ai/clients/anthropic_client.h"
#include "core/ai/clients/chat_body.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/google_client.h"
#include "core/ai/clients/openai_client.h"

namespace bq::ai::clients {
namespace {

LlmMessage message(std::string role, std::string content) {
  LlmMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// The id is optional so that a result without one can be tested; each body treats that case in its
// own way.
LlmMessage tool_result(std::optional<std::string> id, std::string content) {
  LlmMessage m = message("tool", std::move(content));
  m.tool_call_id = std::move(id);
  return m;
}

// The metadata stands for provider data stored with a call, which the builders can send back.
LlmToolCall call(std::string id, std::string name, Json arguments,
                 std::optional<Json> metadata = std::nullopt) {
  return LlmToolCall{std::move(id), std::move(name), std::move(arguments), std::move(metadata)};
}

// A conversation that touches every message shape: two system texts, a
// tool-calling assistant turn with empty content, two tool results and a
// closing user turn.
LlmRequest conversation() {
  LlmRequest r;
  // A quarter is exact in binary, so it prints as 0.25 in the golden text.
  r.temperature = 0.25;
  r.messages.push_back(message("system", "Be brief."));
  r.messages.push_back(message("user", "Find tags"));
  // A blank system text: the chat and Responses bodies keep it, while the Anthropic and Google
  // bodies leave it out when they join the system texts.
  r.messages.push_back(message("system", "   "));
  // Empty content beside tool calls becomes null in the chat body; the other three write no text
  // for it.
  LlmMessage assistant = message("assistant", "");
  // The dots in the names show the difference in wire form: "tags__list" in three bodies,
  // "tags.list" for Google.
  assistant.tool_calls = {call("c1", "tags.list", {{"limit", 2}}),
                          call("c2", "notes.count", Json::object())};
  r.messages.push_back(assistant);
  // The content is itself a JSON object. Google gets it as an object, while the other bodies carry
  // it as an escaped string.
  r.messages.push_back(tool_result("c1", R"({"tags":["a"]})"));
  // No id and no object. The chat body leaves the id out, Anthropic and Responses write null, and
  // Google names the function "tool" and wraps the text as {"result":"3"}.
  r.messages.push_back(tool_result(std::nullopt, "3"));
  r.messages.push_back(message("system", "Mind spoilers."));
  // The blanks around the word must come through in all four bodies.
  r.messages.push_back(message("user", " next "));
  // Only one of the two called tools is declared, so notes.count shows that past calls are written
  // without a matching declaration.
  r.tools = {{"tags.list", "List tags", {{"type", "object"}}, true}};
  return r;
}

// The blank after the default model name shows that the chat and Responses bodies write the name
// as configured, not trimmed.
LlmConfig generic(std::string model = "m ") {
  LlmConfig c;
  c.base_url = "http://127.0.0.1:1/v1";
  c.model = std::move(model);
  return c;
}

TEST(RequestBodies, ChatCompletionsGolden) {
  const LlmConfig config = generic();
  LlmRequest request = conversation();
  // The request sets no tool choice, so the "auto" in the golden text is filled in on the way from
  // request to body.
  const auto options =
      build_vendor_request_options(resolve_llm_endpoint_profile(config), config, request, true);
  // Compares the printed text, so member order and number format count as well as the values.
  EXPECT_EQ(
      build_chat_completions_body(config.model, request, true, options).dump(),
      R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"Find tags","role":"user"},)"
      R"({"content":"   ","role":"system"},{"content":null,"role":"assistant","tool_calls":[)"
      R"({"function":{"arguments":"{\"limit\":2}","name":"tags__list"},"id":"c1","type":"function"},)"
      R"({"function":{"arguments":"{}","name":"notes__count"},"id":"c2","type":"function"}]},)"
      R"({"content":"{\"tags\":[\"a\"]}","role":"tool","tool_call_id":"c1"},{"content":"3","role":"tool"},)"
      R"({"content":"Mind spoilers.","role":"system"},{"content":" next ","role":"user"}],)"
      R"("model":"m ","stream":true,"temperature":0.25,"tool_choice":"auto",)"
      R"("tools":[{"function":{"description":"List tags","name":"tags__list","parameters":{"type":"object"},"strict":true},"type":"function"}]})");
}

TEST(RequestBodies, AnthropicGolden) {
  LlmConfig config = generic();
  config.protocol = LlmProtocol::kAnthropic;
  LlmRequest request = conversation();
  // Appears on the wire as the type "any".
  request.tool_choice = LlmToolChoice::kRequired;
  // A format without a schema becomes a schema that accepts any object.
  request.response_format = LlmResponseFormat{};
  // Both tool results share one user turn, the user text after them keeps its own, and the system
  // texts move to the top level. The temperature of the request does not appear.
  EXPECT_EQ(
      build_anthropic_messages_body(config, request, false).dump(),
      R"({"max_tokens":8192,"messages":[{"content":"Find tags","role":"user"},)"
      R"({"content":[{"id":"c1","input":{"limit":2},"name":"tags__list","type":"tool_use"},)"
      R"({"id":"c2","input":{},"name":"notes__count","type":"tool_use"}],"role":"assistant"},)"
      R"({"content":[{"content":"{\"tags\":[\"a\"]}","tool_use_id":"c1","type":"tool_result"},)"
      R"({"content":"3","tool_use_id":null,"type":"tool_result"}],"role":"user"},)"
      R"({"content":" next ","role":"user"}],)"
      R"("output_config":{"format":{"schema":{"additionalProperties":true,"type":"object"},"type":"json_schema"}},)"
      R"("stream":false,"system":"Be brief.\n\nMind spoilers.","tool_choice":{"type":"any"},)"
      R"("tools":[{"description":"List tags","input_schema":{"type":"object"},"name":"tags__list","strict":true}]})");
}

TEST(RequestBodies, GoogleGolden) {
  LlmConfig config = generic();
  config.protocol = LlmProtocol::kGoogle;
  LlmRequest request = conversation();
  // Index 3 is the assistant turn, after system, user and system. The stored id "g1" replaces "c1"
  // in both the call and its result; the second call has no stored id and is written without one.
  request.messages[3].tool_calls[0].provider_metadata = Json{{"google_call_id", "g1"}};
  // Adds the google_search entry beside the declared function.
  request.web_search = true;
  // Unlike in the Anthropic body, the tool results and the user text after them are merged into
  // one user entry.
  EXPECT_EQ(
      build_google_generate_content_body(config, request, false).dump(),
      R"({"contents":[{"parts":[{"text":"Find tags"}],"role":"user"},)"
      R"({"parts":[{"functionCall":{"args":{"limit":2},"id":"g1","name":"tags.list"}},)"
      R"({"functionCall":{"args":{},"name":"notes.count"}}],"role":"model"},)"
      R"({"parts":[{"functionResponse":{"id":"g1","name":"tags.list","response":{"tags":["a"]}}},)"
      R"({"functionResponse":{"name":"tool","response":{"result":"3"}}},{"text":" next "}],"role":"user"}],)"
      R"("generationConfig":{"maxOutputTokens":8192,"temperature":0.25},)"
      R"("systemInstruction":{"parts":[{"text":"Be brief.\n\nMind spoilers."}]},)"
      R"("toolConfig":{"functionCallingConfig":{"mode":"AUTO"}},)"
      R"("tools":[{"functionDeclarations":[{"description":"List tags","name":"tags.list","parametersJsonSchema":{"type":"object"}}]},{"google_search":{}}]})");
}

TEST(RequestBodies, ResponsesGolden) {
  const LlmConfig config = generic();
  LlmRequest request = conversation();
  VendorRequestOptions options;
  // Set to true on purpose: the golden text has false, so this option does not decide the member
  // here.
  options.parallel_tool_calls = true;
  // The options hold no temperature, and the 0.25 in the request is not used in its place. The
  // assistant turn becomes two function_call items without a message item.
  EXPECT_EQ(
      build_responses_body(config, request, options, true).dump(),
      R"({"input":[{"content":"Be brief.","role":"system"},{"content":"Find tags","role":"user"},)"
      R"({"content":"   ","role":"system"},)"
      R"({"arguments":"{\"limit\":2}","call_id":"c1","name":"tags__list","type":"function_call"},)"
      R"({"arguments":"{}","call_id":"c2","name":"notes__count","type":"function_call"},)"
      R"({"call_id":"c1","output":"{\"tags\":[\"a\"]}","type":"function_call_output"},)"
      R"({"call_id":null,"output":"3","type":"function_call_output"},)"
      R"({"content":"Mind spoilers.","role":"system"},{"content":" next ","role":"user"}],)"
      R"("model":"m ","parallel_tool_calls":false,"stream":true,"tool_choice":"auto",)"
      R"("tools":[{"description":"List tags","name":"tags__list","parameters":{"type":"object"},"strict":true,"type":"function"}]})");
}

TEST(RequestBodies, StoredProviderDataGoesBackUnchanged) {
  // Holds a signed thinking block and just one of the two calls, so a body rebuilt from the
  // message would differ from it.
  const Json blocks = Json::array({{{"type", "thinking"}, {"thinking", "t"}, {"signature", "s"}},
                                   {{"type", "tool_use"}, {"id", "x"}, {"name", "a"}}});
  const Json output = Json::array({{{"type", "reasoning"}, {"id", "r1"}}});
  const Json parts =
      Json::array({{{"functionCall", {{"name", "a"}}}, {"thoughtSignature", "sig"}}});
  LlmRequest request;
  // This text must not turn up in the results below, because the stored data replaces it.
  LlmMessage assistant = message("assistant", "ignored text");
  // The first call carries the stored data of the whole turn under one key per wire format, so a
  // single message can be replayed in each of them. The second call has data of its own only.
  assistant.tool_calls = {
      call("x", "a", {},
           Json{{"anthropic_content", blocks},
                {"openai_responses_output", output},
                {"google_parts", parts},
                {"chat_assistant_fields",
                 {{"content", Json::array({{{"type", "text"}}})}, {"reasoning_details", "chat"}}},
                {"minimax_reasoning_details", "minimax"}}),
      call("y", "b", {}, Json{{"gemini_extra_content", {{"k", 1}}}})};
  request.messages = {assistant};

  LlmConfig config = generic();
  const auto chat = build_chat_completions_body(
      config.model, request, false,
      build_vendor_request_options(resolve_llm_endpoint_profile(config), config, request, false));
  EXPECT_EQ(chat["messages"][0]["content"], Json::array({{{"type", "text"}}}));
  // Two stored entries supply this member, "chat" and "minimax"; the second one wins.
  EXPECT_EQ(chat["messages"][0]["reasoning_details"], "minimax");
  // Extra content belongs to a single call: it comes back on the second call and must not spread
  // to the first.
  EXPECT_FALSE(chat["messages"][0]["tool_calls"][0].contains("extra_content"));
  EXPECT_EQ(chat["messages"][0]["tool_calls"][1]["extra_content"], Json({{"k", 1}}));

  // Nothing is added for the second call, although the stored output does not mention it.
  EXPECT_EQ(build_responses_body(config, request, {}, false)["input"], output);

  // Only the protocol changes from here on; the messages stay the same, so the builder alone
  // selects which stored entry is used.
  config.protocol = LlmProtocol::kAnthropic;
  EXPECT_EQ(build_anthropic_messages_body(config, request, false)["messages"][0]["content"],
            blocks);
  config.protocol = LlmProtocol::kGoogle;
  EXPECT_EQ(build_google_generate_content_body(config, request, false)["contents"][0]["parts"],
            parts);
}

TEST(RequestBodies, ToolNamesInWireForm) {
  // A dot becomes two underscores, outer underscores go but outer dashes stay, and a name with
  // nothing usable left becomes "tool".
  const std::pair<const char*, const char*> chat_names[] = {
      {"tags.list", "tags__list"},
      {"ask?", "ask"},
      {"_x_", "x"},
      {"-x-", "-x-"},
      {"书名", "tool"},
      {"?!", "tool"},
  };
  for (const auto& [name, wire] : chat_names) EXPECT_EQ(sanitize_tool_name(name), wire) << name;
  // Google names keep dots, colons and dashes. Each other character becomes one underscore, also
  // when it takes several bytes, so the last two characters of the second name give "b_". A
  // leading digit gets an underscore in front, and 70 letters are cut to 64.
  const std::pair<std::string, std::string> google_names[] = {
      {"a.b:c-d_e", "a.b:c-d_e"},
      {"a b书", "a_b_"},
      {"9lives", "_9lives"},
      {"", "tool"},
      {std::string(70, 'a'), std::string(64, 'a')},
  };
  for (const auto& [name, wire] : google_names) {
    EXPECT_EQ(sanitize_google_function_name(name), wire) << name;
  }
}

TEST(RequestBodies, ChatToolChoiceAndFormatEdges) {
  const LlmConfig config = generic();
  // Takes the request by value and forces the plain JSON object mode on the profile, so each call
  // below differs in the request alone.
  auto body = [&](LlmRequest request) {
    auto endpoint = resolve_llm_endpoint_profile(config);
    endpoint.response_format_mode = LlmResponseFormatMode::kJsonObject;
    return build_chat_completions_body(
        config.model, request, false,
        build_vendor_request_options(endpoint, config, request, false));
  };
  LlmRequest none;
  // An explicit kNone is written even though there are no tools.
  none.tool_choice = LlmToolChoice::kNone;
  // NaN has no JSON form, so the body must hold null.
  none.temperature = std::nan("");
  // Gives a full schema to show that the JSON object mode reduces it to the bare type.
  none.response_format = LlmResponseFormat{LlmJsonSchemaFormat{"n", {{"type", "object"}}, true}};
  const Json out = body(none);
  EXPECT_EQ(out["tool_choice"], "none");
  EXPECT_FALSE(out.contains("tools"));
  EXPECT_TRUE(out["temperature"].is_null());
  EXPECT_EQ(out["response_format"], Json({{"type", "json_object"}}));
  // Without messages the member is an empty array and is not left out.
  EXPECT_EQ(out["messages"], Json::array());
  // With neither tools nor a choice, no tool_choice is written; the "auto" of the chat golden
  // needs tools.
  EXPECT_FALSE(body(LlmRequest{}).contains("tool_choice"));
}

}  // namespace
}  // namespace bq::ai::clients
