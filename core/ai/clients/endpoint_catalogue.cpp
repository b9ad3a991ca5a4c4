/*
 * Turns a config into a ResolvedLlmEndpoint. The base URL's host selects one profile of the table,
 * whose defaults are copied into the result; the profile's configure function then refines them by
 * model and path, and an explicit Google or Anthropic protocol is applied last. That order
 * matters, because the last step compares the wire protocol configure left behind and keeps the
 * vendor's own adapter when it already fits. The result points into the catalogue, so the
 * catalogue must outlive it.
 */
#include "core/ai/clients/endpoint_catalogue.h"

#include "core/ai/clients/request_adapters.h"
#include "core/ai/clients/web_search.h"
#include "core/ai/clients/wire_support.h"
#include "core/utils/text.h"

namespace bq::ai::clients {

namespace {

using Mode = LlmWebSearchMode;
using Format = LlmResponseFormatMode;
using Wire = LlmWireProtocol;

// A URL that does not parse gives an empty path, so a substring test on it simply fails.
std::string lowered_path(const LlmConfig& config) {
  auto url = parse_url_parts(trimmed(config.base_url));
  return url ? ascii_lower(url->path) : std::string();
}

// An explicit protocol beats the flag: with protocol kOpenai and anthropic_compatible set, this is
// false.
bool wants_anthropic(const LlmConfig& config) {
  return config.protocol == LlmProtocol::kAnthropic ||
         (!config.protocol && config.anthropic_compatible);
}

void set_adapter(ResolvedLlmEndpoint& e, RequestAdapter adapter) { e.request_adapter = adapter; }

// Leaving configure empty, as groq does, keeps the profile's defaults and a null request adapter.
LlmEndpointProfile entry(std::string name, std::vector<std::string> patterns, Mode search,
                         Format format, bool native, bool parallel,
                         decltype(LlmEndpointProfile::configure) configure = {}) {
  return LlmEndpointProfile{std::move(name), std::move(patterns), search, format, native,
                            parallel,        std::move(configure)};
}

// The adapter is captured by value, so the returned lambda stays valid inside the static table.
auto adapter_only(RequestAdapter adapter) {
  return [adapter](const LlmConfig&, std::string_view, ResolvedLlmEndpoint& e) {
    set_adapter(e, adapter);
  };
}

// Search and wire protocol are decided independently, so the chat path and the Anthropic path can
// both get search augmentation. It reads e.catalogue, which the resolver must therefore set before
// calling configure.
void configure_deepseek(const LlmConfig& config, std::string_view, ResolvedLlmEndpoint& e) {
  if (deepseek_search_endpoint(config.base_url, *e.catalogue)) {
    e.web_search_mode = Mode::kSearchAugmentation;
  }
  if (auto url = parse_url_parts(trimmed(config.base_url))) {
    // The view points into url, so it must not be used outside this block. Stripping slashes lets
    // "/anthropic/" match as "/anthropic"; a longer path such as "/anthropic/v2" falls through to
    // the chat adapter.
    const std::string_view path = strip_trailing_slashes(url->path);
    if (path == "/anthropic" || path == "/anthropic/v1") {
      e.wire_protocol = Wire::kAnthropicMessages;
      e.request_adapter = adapt_deepseek_anthropic_request;
      return;
    }
  }
  e.request_adapter = adapt_deepseek_request;
}

// The native protocol is chosen only when the config names no protocol, sets no Anthropic flag and
// has no "/openai" in its path. A config that asks for kGoogle also takes the first branch, but
// the resolver then replaces the adapter and wire protocol with the native ones.
void configure_gemini(const LlmConfig& config, std::string_view, ResolvedLlmEndpoint& e) {
  if (contains(lowered_path(config), "/openai") || config.protocol || config.anthropic_compatible) {
    e.request_adapter = adapt_gemini_openai_request;
    return;
  }
  e.web_search_mode = Mode::kGoogleSearch;
  e.wire_protocol = Wire::kGoogleGenerateContent;
  e.request_adapter = adapt_gemini_request;
}

void configure_dashscope(const LlmConfig& config, std::string_view, ResolvedLlmEndpoint& e) {
  const std::string model = normalized_model(config.model);
  e.request_adapter =
      model == "qwen4-35b-a3b" || model == "qwen4-max" ? adapt_qwen4_request : adapt_qwen_request;
}

// The first host pattern, ".volces.com", doubles as the domain to check, so the order of patterns
// in the table matters. A host such as "ark.cn-beijing.volces.com" passes; a host matched through
// the second pattern returns early with no search, no native tools and a null adapter.
void configure_ark(const LlmConfig& config, std::string_view host, ResolvedLlmEndpoint& e) {
  const std::string& domain = e.profile->host_patterns.front();
  const bool under =
      host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain;
  if (!starts_with(host, "ark.") || !under) return;
  e.web_search_mode = Mode::kResponsesTool;
  const std::string model = normalized_model(config.model);
  static const std::string_view kNative[] = {
      "doubao-seed-2-1-pro-260628",  "doubao-seed-2-1-pro-260915",  "doubao-seed-2-1-turbo-260628",
      "doubao-seed-2-0-mini-260428", "doubao-seed-2-0-lite-260428", "doubao-seed-2-1-lite-260915"};
  e.native_tool_calls = false;
  // Native tool calls need an exact model id from the list; other Ark models still get the search
  // mode and the adapter.
  for (const auto name : kNative) e.native_tool_calls = e.native_tool_calls || model == name;
  e.request_adapter = adapt_ark_request;
}

void configure_hunyuan(const LlmConfig& config, std::string_view, ResolvedLlmEndpoint& e) {
  const std::string model = normalized_model(config.model);
  e.native_tool_calls =
      model == "hy4-preview" || model == "hy4-flash" || model == "hy3" || model == "hy4";
  e.request_adapter = e.native_tool_calls ? adapt_hunyuan_request : nullptr;
}

// Setting the Messages protocol here makes the resolver skip its Anthropic step, which would
// otherwise swap in the Claude adapter. Models outside the list return before that, so for them
// the resolver's step does apply.
void configure_minimax(const LlmConfig& config, std::string_view, ResolvedLlmEndpoint& e) {
  const std::string model = normalized_model(config.model);
  e.native_tool_calls =
      model == "minimax-m3.1-flash" || model == "minimax-m3" || model == "minimax-m4";
  if (!e.native_tool_calls) {
    e.request_adapter = nullptr;
    return;
  }
  if (wants_anthropic(config)) e.wire_protocol = Wire::kAnthropicMessages;
  e.request_adapter = adapt_minimax_request;
}

// For ".openai.com", "openai.com" matches without the dot and "api.openai.com" matches as a
// suffix, while "notopenai.com" fails because the dot is part of the comparison. Letter case must
// already agree, and an empty host matches nothing.
bool host_matches(std::string_view host, std::string_view pattern) {
  if (host.empty()) return false;
  if (!pattern.empty() && pattern.front() == '.') {
    if (host == pattern.substr(1)) return true;
    return host.size() > pattern.size() && host.substr(host.size() - pattern.size()) == pattern;
  }
  return host == pattern;
}

}  // namespace

// Built once on first use and kept until the program ends, so the profile and catalogue pointers
// in resolved endpoints stay valid. The "generic" entry must stay last, since the resolver falls
// back to the last profile.
const LlmEndpointCatalogue& builtin_llm_endpoint_catalogue() {
  static const LlmEndpointCatalogue catalogue{
      {
          entry("openai", {".openai.com"}, Mode::kResponsesTool, Format::kJsonSchema, true, true,
                adapter_only(adapt_openai_request)),
          entry("azure", {".openai.azure.com"}, Mode::kNone, Format::kJsonSchema, true, true,
                adapter_only(adapt_openai_proxy_request)),
          entry("openrouter", {".openrouter.ai"}, Mode::kNone, Format::kJsonSchema, true, true,
                adapter_only(adapt_openai_proxy_request)),
          entry("anthropic", {".anthropic.com"}, Mode::kNone, Format::kJsonSchema, true, false,
                [](const LlmConfig&, std::string_view, ResolvedLlmEndpoint& e) {
                  // Set here, the protocol holds even for a config that asks for kOpenai, as the
                  // resolver overrides only towards Google or Anthropic.
                  e.wire_protocol = Wire::kAnthropicMessages;
                  e.request_adapter = adapt_claude_request;
                }),
          entry("deepseek", {".deepseek.com"}, Mode::kNone, Format::kJsonObject, true, false,
                configure_deepseek),
          entry("gemini", {"generativelanguage.googleapis.com"}, Mode::kNone, Format::kJsonSchema,
                true, false, configure_gemini),
          entry("dashscope",
                {".dashscope.aliyuncs.com", "dashscope-intl.aliyuncs.com",
                 ".modelstudio.alibabacloud.com"},
                Mode::kEnableSearch, Format::kJsonObject, true, false, configure_dashscope),
          entry("siliconflow", {".siliconflow.cn"}, Mode::kNone, Format::kJsonObject, true, false,
                adapter_only(adapt_qwen_request)),
          entry("zhipu", {".bigmodel.cn"}, Mode::kNone, Format::kJsonObject, true, false,
                adapter_only(adapt_glm_request)),
          entry("ark", {".volces.com", ".volcengineapi.com"}, Mode::kNone, Format::kNone, false,
                false, configure_ark),
          entry("hunyuan",
                {".hunyuan.tencentcloudapi.com", "tokenhub.tencentmaas.com",
                 "tokenhub-intl.tencentmaas.com"},
                Mode::kNone, Format::kNone, false, false, configure_hunyuan),
          entry("minimax", {".minimaxi.com", "api.minimax.chat", "api.minimax.io"}, Mode::kNone,
                Format::kNone, false, false, configure_minimax),
          entry("moonshot", {".moonshot.cn", ".moonshot.ai"}, Mode::kNone, Format::kJsonObject,
                true, false, adapter_only(adapt_kimi_request)),
          entry("groq", {".groq.com"}, Mode::kNone, Format::kJsonSchema, true, false),
          entry("xai", {".x.ai"}, Mode::kResponsesTool, Format::kJsonSchema, true, true,
                adapter_only(adapt_grok_request)),
          entry("deepinfra", {".deepinfra.com"}, Mode::kNone, Format::kJsonSchema, true, false),
          entry("mistral", {".mistral.ai"}, Mode::kNone, Format::kJsonSchema, true, false,
                adapter_only(adapt_mistral_request)),
          entry("generic", {}, Mode::kNone, Format::kNone, false, false),
      },
      "api.deepseek.com",
      "https"};
  return catalogue;
}

ResolvedLlmEndpoint resolve_llm_endpoint_profile(const LlmConfig& config) {
  return resolve_llm_endpoint_profile(config, builtin_llm_endpoint_catalogue());
}

// The catalogue needs at least one profile, because the fallback is taken with back(). The first
// matching profile wins, so a narrower pattern must come before a wider one that covers it.
ResolvedLlmEndpoint resolve_llm_endpoint_profile(const LlmConfig& config,
                                                 const LlmEndpointCatalogue& catalogue) {
  std::string host;
  if (auto url = parse_url_parts(trimmed(config.base_url))) host = url->host;
  const LlmEndpointProfile* profile = &catalogue.profiles.back();
  for (const auto& candidate : catalogue.profiles) {
    bool matched = false;
    for (const auto& pattern : candidate.host_patterns) {
      if (host_matches(host, pattern)) {
        matched = true;
        break;
      }
    }
    if (matched) {
      profile = &candidate;
      break;
    }
  }
  // Profile and catalogue are filled in before configure runs, because configure_ark reads the one
  // and configure_deepseek the other.
  ResolvedLlmEndpoint e;
  e.profile = profile;
  e.catalogue = &catalogue;
  e.web_search_mode = profile->web_search_mode;
  e.response_format_mode = profile->response_format_mode;
  e.native_tool_calls = profile->native_tool_calls;
  e.parallel_tool_calls = profile->parallel_tool_calls;
  if (profile->configure) profile->configure(config, host, e);

  // Asking for Google on another vendor's host replaces the capabilities along with the protocol,
  // since the profile's values describe a different wire format.
  if (config.protocol == LlmProtocol::kGoogle) {
    if (e.wire_protocol != Wire::kGoogleGenerateContent) {
      e.web_search_mode = Mode::kGoogleSearch;
      e.wire_protocol = Wire::kGoogleGenerateContent;
      e.response_format_mode = Format::kJsonSchema;
      e.native_tool_calls = true;
      e.parallel_tool_calls = false;
      e.request_adapter = adapt_gemini_request;
    }
  } else if (wants_anthropic(config)) {
    // If configure already chose Messages, its vendor adapter and capabilities stay, as for
    // minimax-m3 or DeepSeek's "/anthropic" path.
    if (e.wire_protocol != Wire::kAnthropicMessages) {
      e.wire_protocol = Wire::kAnthropicMessages;
      e.response_format_mode = Format::kJsonSchema;
      e.native_tool_calls = true;
      e.parallel_tool_calls = false;
      if (e.web_search_mode != Mode::kSearchAugmentation) e.web_search_mode = Mode::kNone;
      e.request_adapter =
          profile->name == "deepseek" ? adapt_deepseek_anthropic_request : adapt_claude_request;
    }
  }
  return e;
}

}  // namespace bq::ai::clients
