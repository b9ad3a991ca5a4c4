/*
 * Checks the two halves of vendor selection with tables of rows. The first half resolves configs
 * to endpoints and compares profile, protocol, search mode, adapter and tool support, once with
 * the built-in table and once with an injected one. The second half calls the adapters directly on
 * hand-made options and compares the edited fields, then goes through build_vendor_request_options
 * for the strict-tool rule. Nothing here opens a connection, so the URLs serve only as input to
 * parsing and matching.
 */
#include "core/ai/clients/endpoint_catalogue.h"

#include <gtest/gtest.h>

#include "core/ai/clients/chat_body.h"
#include "core/ai/clients/request_adapters.h"

namespace bq::ai::clients {
namespace {

using Wire = LlmWireProtocol;
using Mode = LlmWebSearchMode;

// The defaults describe a config that states no protocol preference, so rows that pass just a URL
// and a model show what the host alone decides.
LlmConfig config(std::string base_url, std::string model = "",
                 std::optional<LlmProtocol> protocol = std::nullopt,
                 bool anthropic_compatible = false) {
  LlmConfig c;
  c.base_url = std::move(base_url);
  c.model = std::move(model);
  c.protocol = protocol;
  c.anthropic_compatible = anthropic_compatible;
  return c;
}

// Rows cover the fallback, host matching, the configure functions and the resolver's final
// protocol step, so a change to one stage should show up under the labels of that stage.
TEST(EndpointCatalogue, ResolvesVendorProtocolAndAdapterByHost) {
  struct Case {
    // Names the row in the failure output, since the loop gives every row the same source line.
    const char* label;
    LlmConfig config;
    const char* profile;
    Wire wire;
    Mode search;
    // Compared as a function pointer, so the row checks which adapter was chosen and not what it
    // does. A null pointer means that the profile set none.
    RequestAdapter adapter;
    // The expected native_tool_calls. For Ark and MiniMax it depends on the model, which is why
    // both have one row with a listed model and one without.
    bool native;
  };
  // Some results are reached by two routes. DeepSeek's "/anthropic/" row gets the Messages
  // protocol from configure after the slash is stripped, while its "/v1" row gets it from the
  // resolver because the config asks for kAnthropic; both must end with the same adapter and keep
  // search augmentation. The plain http row loses search because the scheme differs from the
  // catalogue's "https". The Anthropic host row shows that kOpenai does not move that vendor off
  // Messages.
  const Case cases[] = {
      {"empty", config(""), "generic", Wire::kChatCompletions, Mode::kNone, nullptr, false},
      {"unparsable", config("not a url"), "generic", Wire::kChatCompletions, Mode::kNone, nullptr,
       false},
      {"loopback", config("http://127.0.0.1:8080/v1"), "generic", Wire::kChatCompletions,
       Mode::kNone, nullptr, false},
      {"bare vendor domain", config("https://openai.com/v1"), "openai", Wire::kChatCompletions,
       Mode::kResponsesTool, adapt_openai_request, true},
      {"same letters, other domain", config("https://notopenai.com/v1"), "generic",
       Wire::kChatCompletions, Mode::kNone, nullptr, false},
      {"upper-case host", config(" https://API.OpenAI.com/v1 "), "openai", Wire::kChatCompletions,
       Mode::kResponsesTool, adapt_openai_request, true},
      {"generic with google protocol", config("http://127.0.0.1/v1", "m", LlmProtocol::kGoogle),
       "generic", Wire::kGoogleGenerateContent, Mode::kGoogleSearch, adapt_gemini_request, true},
      {"generic anthropic-compatible", config("http://127.0.0.1/v1", "m", std::nullopt, true),
       "generic", Wire::kAnthropicMessages, Mode::kNone, adapt_claude_request, true},
      {"deepseek anthropic path", config("https://api.deepseek.com/anthropic/"), "deepseek",
       Wire::kAnthropicMessages, Mode::kSearchAugmentation, adapt_deepseek_anthropic_request, true},
      {"deepseek other path with anthropic protocol",
       config("https://api.deepseek.com/v1", "", LlmProtocol::kAnthropic), "deepseek",
       Wire::kAnthropicMessages, Mode::kSearchAugmentation, adapt_deepseek_anthropic_request, true},
      {"deepseek over http has no search", config("http://api.deepseek.com/v1"), "deepseek",
       Wire::kChatCompletions, Mode::kNone, adapt_deepseek_request, true},
      {"gemini native", config("https://generativelanguage.googleapis.com/v1beta"), "gemini",
       Wire::kGoogleGenerateContent, Mode::kGoogleSearch, adapt_gemini_request, true},
      {"gemini OPENAI path", config("https://generativelanguage.googleapis.com/v1beta/OPENAI"),
       "gemini", Wire::kChatCompletions, Mode::kNone, adapt_gemini_openai_request, true},
      {"ark tool model",
       config("https://ark.cn-beijing.volces.com/api/v3", " Doubao-Seed-2-0-Mini-260428 "), "ark",
       Wire::kChatCompletions, Mode::kResponsesTool, adapt_ark_request, true},
      {"ark other model", config("https://ark.cn-beijing.volces.com/api/v3", "doubao-x"), "ark",
       Wire::kChatCompletions, Mode::kResponsesTool, adapt_ark_request, false},
      {"minimax anthropic", config("https://api.minimax.io/v1", "minimax-m3", std::nullopt, true),
       "minimax", Wire::kAnthropicMessages, Mode::kNone, adapt_minimax_request, true},
      {"minimax other model", config("https://api.minimax.io/v1", "abab"), "minimax",
       Wire::kChatCompletions, Mode::kNone, nullptr, false},
      {"openai protocol on anthropic host",
       config("https://api.anthropic.com", "claude", LlmProtocol::kOpenai), "anthropic",
       Wire::kAnthropicMessages, Mode::kNone, adapt_claude_request, true},
      {"dashscope qwen4", config("https://dashscope.aliyuncs.com/v1", "QWEN4-MAX"), "dashscope",
       Wire::kChatCompletions, Mode::kEnableSearch, adapt_qwen4_request, true},
  };
  for (const auto& c : cases) {
    // The trace lasts for one iteration, and EXPECT lets the remaining checks and rows run after a
    // mismatch.
    SCOPED_TRACE(c.label);
    const ResolvedLlmEndpoint e = resolve_llm_endpoint_profile(c.config);
    // The name is a std::string, so this compares text and not pointers. The profile itself lives
    // in the static table and outlives the config it was resolved from.
    EXPECT_EQ(e.profile->name, c.profile);
    EXPECT_EQ(e.wire_protocol, c.wire);
    EXPECT_EQ(e.web_search_mode, c.search);
    EXPECT_EQ(e.request_adapter, c.adapter);
    EXPECT_EQ(e.native_tool_calls, c.native);
  }
}

// Shows how a local server can stand in for a vendor: the injected table gives the first profile a
// loopback host, and that profile keeps its other settings.
TEST(EndpointCatalogue, AnInjectedTableSelectsVendorsForLoopbackHosts) {
  // The built-in table is handed out as a const reference, so the change is made on a copy and
  // cannot leak into other tests.
  LlmEndpointCatalogue table = builtin_llm_endpoint_catalogue();
  table.profiles.front().host_patterns = {"127.0.0.1"};
  const auto e = resolve_llm_endpoint_profile(config("http://127.0.0.1:9/v1"), table);
  EXPECT_EQ(e.profile->name, "openai");
  // Comparing addresses proves that the result refers to the injected table; an equal copy or the
  // built-in one would fail.
  EXPECT_EQ(e.catalogue, &table);
}

// One direct adapter call with its input and the expected options. Rows fill the fields by
// position, so a new field belongs at the end with a default, or every row has to change.
struct AdapterCase {
  const char* label;
  RequestAdapter adapter;
  std::string model;
  LlmReasoningEffort effort;
  bool tools;
  bool stream;
  // An empty value means that the request states no choice, and the options then start from kAuto.
  std::optional<LlmToolChoice> request_choice;
  Wire wire;
  // Expected extra body fields and tool choice after the adapter.
  Json extra;
  // Empty means that the adapter removed the choice altogether, which differs from kAuto. Qwen3
  // shows both: medium effort clears it, while no effort leaves kAuto in place.
  std::optional<LlmToolChoice> choice;
  // Differs from the starting protocol in one row, where a gpt-6 request with tools moves from
  // Chat Completions to Responses.
  Wire wire_after;
  std::string base_url = "https://example.test/v1";
  // Only the glm row overrides this, and it must spell out base_url as well because the fields are
  // positional.
  double temperature = 0.5;
};

// Calls the adapters without resolving an endpoint, so each row pins down one adapter's edits
// whatever the vendor table says.
TEST(RequestAdapters, SetReasoningTemperatureAndToolChoicePerVendor) {
  using E = LlmReasoningEffort;
  using C = LlmToolChoice;
  // The default temperature as it appears in the body. A Chat Completions row that leaves it out
  // of its expected fields states that the adapter removed it, as for gpt-6.1 and kimi-k3.
  const Json t = 0.5;
  // Several rows work in pairs that differ in one input. The proxy "gpt-6-sol" pair sends "none"
  // with tools and keeps "high" without them; the opus pair sends just the effort when streamed,
  // but adds a 4096 thinking budget and 12288 max_tokens, 8192 above that budget, when whole. The
  // glm row uses 0.125 because binary floating point holds it exactly: it is a true tie, where
  // rounding away from zero gives 0.13 and rounding to even would give 0.12. Gemini 2.5 pro
  // expects an empty object, which is not equal to null.
  const AdapterCase cases[] = {
      {"gpt-6 none counts low",
       adapt_openai_request,
       "gpt-6.1",
       E::kNone,
       false,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"reasoning_effort", "low"}},
       C::kAuto,
       Wire::kChatCompletions},
      {"gpt-6 with tools goes to responses",
       adapt_openai_request,
       "gpt-6.1",
       E::kNone,
       true,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"store", false},
        {"include", {"reasoning.encrypted_content"}},
        {"reasoning", {{"effort", "low"}}}},
       C::kAuto,
       Wire::kResponses},
      {"other openai model sends none",
       adapt_openai_request,
       "gpt-5",
       E::kNone,
       false,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"temperature", t}, {"reasoning_effort", "none"}},
       C::kAuto,
       Wire::kChatCompletions},
      {"proxy sol with tools counts none",
       adapt_openai_proxy_request,
       "openai/gpt-6-sol",
       E::kHigh,
       true,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"reasoning_effort", "none"}},
       C::kAuto,
       Wire::kChatCompletions},
      {"proxy sol without tools keeps effort",
       adapt_openai_proxy_request,
       "openai/gpt-6-sol",
       E::kHigh,
       false,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"reasoning_effort", "high"}},
       C::kAuto,
       Wire::kChatCompletions},
      {"grok-4.3 high is medium",
       adapt_grok_request,
       "grok-4.3",
       E::kHigh,
       false,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"temperature", t}, {"reasoning_effort", "medium"}},
       C::kAuto,
       Wire::kChatCompletions},
      {"grok-4.5 none sends nothing",
       adapt_grok_request,
       "grok-4.5",
       E::kNone,
       false,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"temperature", t}},
       C::kAuto,
       Wire::kChatCompletions},
      {"qwen3 medium",
       adapt_qwen_request,
       "Qwen3-Max",
       E::kMedium,
       false,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"temperature", t}, {"enable_thinking", true}, {"thinking_budget", 4096}},
       std::nullopt,
       Wire::kChatCompletions},
      {"qwen3 none keeps choice",
       adapt_qwen_request,
       "Qwen3-Max",
       E::kNone,
       false,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"temperature", t}, {"enable_thinking", false}},
       C::kAuto,
       Wire::kChatCompletions},
      {"glm rounds half away from zero",
       adapt_glm_request,
       "glm-4",
       E::kNone,
       false,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"temperature", 0.13}},
       C::kAuto,
       Wire::kChatCompletions,
       "https://example.test/v1",
       0.125},
      {"minimax-m3 on anthropic",
       adapt_minimax_request,
       "MiniMax-M3",
       E::kLow,
       false,
       false,
       std::nullopt,
       Wire::kAnthropicMessages,
       {{"thinking", {{"type", "adaptive"}}}},
       C::kAuto,
       Wire::kAnthropicMessages},
      {"kimi-k3 keeps required",
       adapt_kimi_request,
       "kimi-k3",
       E::kNone,
       true,
       false,
       C::kRequired,
       Wire::kChatCompletions,
       {{"reasoning_effort", "low"}},
       C::kRequired,
       Wire::kChatCompletions},
      {"kimi-k2.5 low omits choice",
       adapt_kimi_request,
       "kimi-k2.5",
       E::kLow,
       true,
       false,
       std::nullopt,
       Wire::kChatCompletions,
       {{"thinking", {{"type", "enabled"}}}},
       std::nullopt,
       Wire::kChatCompletions},
      {"gemini-3 pro none",
       adapt_gemini_request,
       "models/gemini-3-pro",
       E::kNone,
       false,
       false,
       std::nullopt,
       Wire::kGoogleGenerateContent,
       {{"thinkingConfig", {{"thinkingLevel", "LOW"}}}},
       C::kAuto,
       Wire::kGoogleGenerateContent},
      {"gemini-3 flash none",
       adapt_gemini_request,
       "gemini-3-flash",
       E::kNone,
       false,
       false,
       std::nullopt,
       Wire::kGoogleGenerateContent,
       {{"thinkingConfig", {{"thinkingLevel", "MINIMAL"}}}},
       C::kAuto,
       Wire::kGoogleGenerateContent},
      {"gemini-2.5 pro none", adapt_gemini_request, "gemini-2.5-pro", E::kNone, false, false,
       std::nullopt, Wire::kGoogleGenerateContent, Json::object(), C::kAuto,
       Wire::kGoogleGenerateContent},
      {"gemini-2.5 flash none",
       adapt_gemini_request,
       "gemini-2.5-flash",
       E::kNone,
       false,
       false,
       std::nullopt,
       Wire::kGoogleGenerateContent,
       {{"thinkingConfig", {{"thinkingBudget", 0}}}},
       C::kAuto,
       Wire::kGoogleGenerateContent},
      {"claude sonnet-5-5 none",
       adapt_claude_request,
       "claude-sonnet-5-5",
       E::kNone,
       false,
       false,
       std::nullopt,
       Wire::kAnthropicMessages,
       {{"thinking", {{"type", "between_tools"}}}, {"output_config", {{"effort", "low"}}}},
       C::kAuto,
       Wire::kAnthropicMessages},
      {"claude opus-4-5 streamed",
       adapt_claude_request,
       "claude-opus-4-5",
       E::kMedium,
       false,
       true,
       std::nullopt,
       Wire::kAnthropicMessages,
       {{"output_config", {{"effort", "medium"}}}},
       C::kAuto,
       Wire::kAnthropicMessages},
      {"claude opus-4-5 whole",
       adapt_claude_request,
       "claude-opus-4-5",
       E::kMedium,
       false,
       false,
       std::nullopt,
       Wire::kAnthropicMessages,
       {{"output_config", {{"effort", "medium"}}},
        {"thinking", {{"type", "enabled"}, {"budget_tokens", 4096}}},
        {"max_tokens", 12288}},
       C::kAuto,
       Wire::kAnthropicMessages},
      {"deepseek anthropic high",
       adapt_deepseek_anthropic_request,
       "deepseek-chat",
       E::kHigh,
       false,
       false,
       std::nullopt,
       Wire::kAnthropicMessages,
       {{"thinking", {{"type", "enabled"}}},
        {"max_tokens", 16384},
        {"output_config", {{"effort", "high"}}}},
       C::kAuto,
       Wire::kAnthropicMessages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LlmConfig cfg = config(c.base_url, c.model);
    LlmRequest request;
    request.reasoning_effort = c.effort;
    request.temperature = c.temperature;
    request.tool_choice = c.request_choice;
    if (c.tools) request.tools.push_back({"t", "", Json::object(), false});
    VendorRequestOptions options;
    // The protocol is set before the call because it is also an input: the MiniMax row expects the
    // adaptive thinking field for a request on Messages.
    options.wire_protocol = c.wire;
    // The starting choice is the request's own, or kAuto, so the check after the call shows
    // whether the adapter changed it.
    options.tool_choice = c.request_choice.value_or(LlmToolChoice::kAuto);
    // Only Chat Completions starts with a temperature among the extra fields, so the rows for the
    // other protocols must not expect one.
    if (c.wire == Wire::kChatCompletions) options.extra_body_fields["temperature"] = c.temperature;
    c.adapter(cfg, request, c.stream, options);
    // Compares the whole object, so a field too many fails like a missing one. The dump shows the
    // actual fields in the failure output.
    EXPECT_EQ(options.extra_body_fields, c.extra) << options.extra_body_fields.dump();
    EXPECT_EQ(options.tool_choice, c.choice);
    EXPECT_EQ(options.wire_protocol, c.wire_after);
  }
}

// Strict tools need two things at once: a "/beta" path and a tool list without a non-strict entry.
// Each is broken in turn while the other holds.
TEST(RequestAdapters, DeepSeekBetaPathSendsNoStrictToolUnlessAllAreStrict) {
  LlmConfig cfg = config("https://api.deepseek.com/beta/", "deepseek-chat");
  LlmRequest request;
  request.tools = {{"a", "", Json::object(), true}, {"b", "", Json::object(), false}};
  // Resolved once and reused after the URL changes below, so the last check depends on the path in
  // the config that is passed to the builder.
  const auto endpoint = resolve_llm_endpoint_profile(cfg);
  EXPECT_FALSE(build_vendor_request_options(endpoint, cfg, request, false).strict_tools);
  // Removes "b", the tool that is not strict, which leaves one strict tool.
  request.tools.pop_back();
  EXPECT_TRUE(build_vendor_request_options(endpoint, cfg, request, false).strict_tools);
  cfg.base_url = "https://api.deepseek.com/v1";
  EXPECT_FALSE(build_vendor_request_options(endpoint, cfg, request, false).strict_tools);
}

}  // namespace
}  // namespace bq::ai::clients
