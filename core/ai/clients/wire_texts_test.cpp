// URLs, error texts, content text and tool calls written in text: pure
// rules with many edges, each table one rule.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/ai/clients/anthropic_client.h"
#include "core/ai/clients/google_client.h"
#include "core/ai/clients/openai_client.h"
#include "core/ai/clients/reply_records.h"
#include "core/ai/clients/tool_call_text.h"
#include "core/ai/clients/web_search.h"
#include "core/ai/clients/wire_support.h"

namespace bq::ai::clients {
namespace {

// Trailing slashes go before the path is judged, and a base that already ends in the wanted path
// isn't extended again, so a bare base and a full endpoint give the same URL.
TEST(WireTexts, EndpointUrls) {
  EXPECT_EQ(join_endpoint_url("http://h/v1/", "chat/completions"), "http://h/v1/chat/completions");
  EXPECT_EQ(join_endpoint_url("http://h/v1/chat/completions//", "chat/completions"),
            "http://h/v1/chat/completions");
  EXPECT_EQ(responses_url("http://h/v1/chat/completions/"), "http://h/v1/responses");
  EXPECT_EQ(responses_url("http://h/v1/responses"), "http://h/v1/responses");
  EXPECT_EQ(anthropic_messages_url("http://h/"), "http://h/v1/messages");
  EXPECT_EQ(anthropic_messages_url("http://h/x/v1/"), "http://h/x/v1/messages");
  // A last segment of v1 counts as the version already given, while v2 is an ordinary path segment
  // that still gets v1 after it. An empty base gives the bare path, not an error.
  EXPECT_EQ(anthropic_messages_url("http://h/v2"), "http://h/v2/v1/messages");
  EXPECT_EQ(anthropic_messages_url(""), "/v1/messages");
  // The version match is case-sensitive: v1 and v1beta are kept, but V1 gets v1beta appended. An
  // openai or models tail is cut off, and a blank base leaves just the version path.
  const std::pair<const char*, const char*> google[] = {
      {"https://g", "https://g/v1beta"},
      {"https://g/", "https://g/v1beta"},
      {"https://g/v1//", "https://g/v1"},
      {"https://g/v1beta/openai/", "https://g/v1beta"},
      {"https://g/v1beta/models", "https://g/v1beta"},
      {"https://g/V1", "https://g/V1/v1beta"},
      {"  ", "/v1beta"},
  };
  for (const auto& [base, api] : google) EXPECT_EQ(normalize_google_api_base(base), api) << base;
  LlmConfig config;
  config.base_url = "https://g";
  // The outer spaces go, and the URL ends up with models/ twice rather than three times: one
  // prefix is absorbed and the second is taken as part of the name.
  config.model = " models/models/gemini ";
  EXPECT_EQ(google_generate_content_url(config, true),
            "https://g/v1beta/models/models/gemini:streamGenerateContent?alt=sse");
}

// One body is read differently by each family: the first two fall back to a top-level message,
// while the Google text prints the raw body when error.message gives no string.
TEST(WireTexts, ErrorTextOfEachFamily) {
  const std::string html(700, 'h');
  struct Case {
    uint16_t status;
    std::string body;
    const char* openai;
    std::string anthropic;
    std::string google;
  };
  // In the row with message 5, an error object of the wrong shape blocks the fallback: "top" isn't
  // used and the whole body is printed. An empty body leaves the status with nothing after it.
  const Case cases[] = {
      {401, R"({"error":{"message":"  bad key "}})", "llm request failed: 401 bad key",
       "llm request failed: 401 bad key", "google api error (401): bad key"},
      {500, "", "llm request failed: 500", "llm request failed: 500", "google api error (500)"},
      {400, R"({"message":"top"})", "llm request failed: 400 top", "llm request failed: 400 top",
       R"(google api error (400): {"message":"top"})"},
      {400, R"({"error":{"message":5},"message":"top"})",
       R"(llm request failed: 400 {"error":{"message":5},"message":"top"})",
       R"(llm request failed: 400 {"error":{"message":5},"message":"top"})",
       R"(google api error (400): {"error":{"message":5},"message":"top"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(llm_request_error_text(c.status, c.body), c.openai);
    EXPECT_EQ(anthropic_error_text(c.status, c.body), c.anthropic);
    EXPECT_EQ(parse_google_error_message(c.status, c.body), c.google);
  }
  // The 700-character body is cut at 600 and gets dots. The next check, at exactly 600, shows that
  // the limit is inclusive and that dots appear just when something was cut.
  EXPECT_EQ(llm_request_error_text(502, html),
            "llm request failed: 502 " + html.substr(0, 600) + "...");
  EXPECT_EQ(llm_request_error_text(502, html.substr(0, 600)),
            "llm request failed: 502 " + html.substr(0, 600));
  // The same cut at 600 adds no dots here, and the Google text below keeps all 700 characters.
  EXPECT_EQ(anthropic_error_text(502, html), "llm request failed: 502 " + html.substr(0, 600));
  EXPECT_EQ(parse_google_error_message(502, html), "google api error (502): " + html);
}

TEST(WireTexts, TraceSwitchAndBaseUrlWithoutSecrets) {
  // Case is ignored but spaces aren't trimmed, so "tRuE" turns the trace on and " 1" leaves it
  // off.
  const std::pair<const char*, bool> values[] = {{"1", true},   {"TRUE", true}, {"tRuE", true},
                                                 {" 1", false}, {"yes", false}, {"0", false}};
  for (const auto& [value, on] : values) {
    // The last argument makes setenv overwrite the previous row's value. The switch has to be read
    // from the environment on each call, as a cached answer would fail the later rows.
    setenv("BRINDLEQUAY_LLM_TRACE", value, 1);
    EXPECT_EQ(llm_trace_enabled(), on) << value;
  }
  unsetenv("BRINDLEQUAY_LLM_TRACE");
  EXPECT_FALSE(llm_trace_enabled());
  EXPECT_EQ(trace_base_url(" https://user:pw@h.example:8443/v1?key=sk-1#f "),
            "https://h.example:8443/v1");
  // An @ in the path is not user info, so the cut must look at the part before the first path
  // slash alone.
  EXPECT_EQ(trace_base_url("http://h/v1/a@b"), "http://h/v1/a@b");
}

TEST(WireTexts, ContentTextRules) {
  struct Case {
    Json content;
    std::optional<std::string> text;  // none: fails
    std::string thinking;
  };
  // In the fourth row a part without text gives its content string, "c"; a part whose text is a
  // number gives nothing, even with a content string beside it; the bare 7 and "s" are skipped.
  // The last row is an object rather than an array, which is an error and not an empty text.
  const Case cases[] = {
      {"as is ", "as is ", ""},
      {Json::parse(R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])"), "ab", ""},
      {Json::parse(R"([{"type":"thinking","thinking":"t"},{"type":"text","text":"x"}])"), "x", "t"},
      {Json::parse(R"([{"type":"other","content":"c"},{"text":1,"content":"no"},7,"s"])"), "c", ""},
      {Json::parse(R"([{"type":"thinking","thinking":"only"}])"), "", "only"},
      {Json::parse(R"({"type":"text","text":"a"})"), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.dump());
    auto text = llm_content_text(c.content);
    if (!c.text) {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().display(),
                "unsupported llm message content shape: " + c.content.dump());
      continue;
    }
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, *c.text);
    EXPECT_EQ(thinking_part_texts(c.content).value(), c.thinking);
  }
  // A null thinking value is an error rather than an empty text, and the message shows that value,
  // not the whole content.
  auto null_thinking = thinking_part_texts(Json::parse(R"([{"type":"thinking","thinking":null}])"));
  ASSERT_FALSE(null_thinking);
  EXPECT_EQ(null_thinking.error().display(), "unsupported llm message content shape: null");
}

// A missing or blank ID becomes text-tool- plus the call's position. The last row collides that
// way: its second call would get text-tool-1, which the first call already uses.
TEST(WireTexts, ToolCallsWrittenInText) {
  struct Case {
    const char* content;
    const char* error;                                       // empty: succeeds
    std::vector<std::pair<std::string, std::string>> calls;  // id, name
  };
  // Names are trimmed and "__" becomes ".". "[1]" holds no brace yet gets past the search for an
  // object, so the whole text is tried as JSON first. In the third row the span from the first {
  // to the last } takes in both objects and so fails to parse.
  const Case cases[] = {
      {R"(  {"tool_calls":[{"name":" library__list_books ","arguments":"{\"a\":1}"}]}  )",
       "",
       {{"text-tool-0", "library.list_books"}}},
      {R"(Sure: {"tool_calls":[{"name":"a"},{"name":"b","id":" "},{"name":"c"}]} done)",
       "",
       {{"text-tool-0", "a"}, {"text-tool-1", "b"}, {"text-tool-2", "c"}}},
      {R"({"a":1} and {"b":2})", "invalid tool-call JSON: ", {}},
      {"no object", "AI response did not contain a JSON object", {}},
      {"} then {", "AI response did not contain a complete JSON object", {}},
      {"[1]", "response is missing tool_calls", {}},
      {R"({"tool_calls":[]})", "tool_calls must not be empty", {}},
      {R"({"tool_calls":[{"name":"  "}]})", "tool call missing name", {}},
      {R"({"tool_calls":[{"name":"a","id":"text-tool-1"},{"name":"b"}]})",
       "duplicate tool call ID",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    LlmReply reply;
    reply.content = c.content;
    const ToolCallParse parsed = parse_tool_call_response(reply, false);
    EXPECT_EQ(parsed.reply, reply);
    if (*c.error) {
      ASSERT_TRUE(parsed.error);
      // Just the start is compared, since the parser's own wording follows "invalid tool-call
      // JSON: ".
      EXPECT_EQ(parsed.error->display().substr(0, std::string_view(c.error).size()), c.error);
      EXPECT_TRUE(parsed.text_tool_calls.empty());
      continue;
    }
    ASSERT_FALSE(parsed.error) << parsed.error->display();
    ASSERT_EQ(parsed.text_tool_calls.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(parsed.text_tool_calls[i].id, c.calls[i].first);
      EXPECT_EQ(parsed.text_tool_calls[i].name, c.calls[i].second);
    }
  }
  LlmReply first;
  // Arguments given as a string stay an unparsed string, and missing ones become an empty object,
  // not null.
  first.content = R"({"tool_calls":[{"name":"a","arguments":"{\"x\":1}"},{"name":"b"}]})";
  const auto args = parse_tool_call_response(first, false);
  EXPECT_EQ(args.text_tool_calls[0].arguments, "{\"x\":1}");
  EXPECT_EQ(args.text_tool_calls[1].arguments, Json::object());

  LlmReply native;
  EXPECT_EQ(parse_tool_call_response(native, true).error->display(),
            "response contains no tool calls");
  // IDs are compared untrimmed, so "a" and "a " count as different, although the blank ID set
  // below is refused as missing.
  native.tool_calls = {{"a", "x", Json::object(), std::nullopt},
                       {"a ", "y", Json::object(), std::nullopt}};
  EXPECT_FALSE(parse_tool_call_response(native, true).error);
  native.tool_calls[1].id = " ";
  EXPECT_EQ(parse_tool_call_response(native, true).error->display(), "missing tool call ID");
}

TEST(WireTexts, WebSearchQueriesAndEndpoint) {
  auto query_call = [](Json arguments, std::string name = std::string(kWebSearchToolName),
                       std::string id = "q1") {
    return LlmToolCall{std::move(id), std::move(name), std::move(arguments), std::nullopt};
  };
  // Each 书 takes three bytes in UTF-8, so this query is 384 bytes long; a limit counted in bytes
  // would refuse it, while the next row fails by one character.
  std::string han128;
  for (int i = 0; i < 128; ++i) han128 += "书";
  struct Case {
    LlmToolCall call;
    const char* result;
  };
  const Case cases[] = {
      {query_call({{"query", " moby dick "}}), "moby dick"},
      {query_call({{"query", han128}}), nullptr},
      {query_call({{"query", han128 + "书"}}), "web search query must contain 1 to 128 characters"},
      {query_call({{"query", "   "}}), "web search query must contain 1 to 128 characters"},
      {query_call({{"q", "x"}}), "web search query is missing"},
      {query_call({{"query", "x"}}, "other"), "unexpected web search tool"},
      {query_call({{"query", "x"}}, std::string(kWebSearchToolName), " "),
       "web search tool call ID is missing"},
  };
  for (const auto& c : cases) {
    auto query = read_web_search_query(c.call);
    if (c.result == nullptr) {
      EXPECT_EQ(query.value(), han128);
    } else if (std::string_view(c.result) == "moby dick") {
      EXPECT_EQ(query.value(), "moby dick");
    } else {
      ASSERT_FALSE(query);
      EXPECT_EQ(query.error().display(), c.result);
    }
  }
  const auto& table = builtin_llm_endpoint_catalogue();
  EXPECT_EQ(
      deepseek_search_endpoint(" https://api.deepseek.com:8443/anthropic?x=1 ", table).value(),
      "https://api.deepseek.com:8443/v1/tools/search");
  // Plain HTTP is refused even for the right host, and a user name in an HTTPS URL is refused with
  // a text of its own.
  EXPECT_EQ(deepseek_search_endpoint("http://api.deepseek.com", table).error().display(),
            "DeepSeek Search requires the official HTTPS endpoint");
  EXPECT_EQ(deepseek_search_endpoint("https://u@api.deepseek.com", table).error().display(),
            "invalid DeepSeek Search endpoint credentials");
}

}  // namespace
}  // namespace bq::ai::clients
