// The vendor table: a configured base URL's host picks the vendor, which
// decides the wire protocol, the service's capabilities and the request
// adapter that edits every request for that vendor and model.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

enum class LlmWebSearchMode {
  kNone,
  kResponsesTool,
  kEnableSearch,
  kSearchAugmentation,
  kGoogleSearch
};

// Edits the options of one request for a vendor and model; never fails.
using RequestAdapter = void (*)(const LlmConfig& config, const LlmRequest& request, bool stream,
                                VendorRequestOptions& options);

struct ResolvedLlmEndpoint;
struct LlmEndpointProfile {
  std::string name;
  // ".domain" matches the domain and any host under it; a pattern without
  // the leading dot matches only that host.
  std::vector<std::string> host_patterns;
  LlmWebSearchMode web_search_mode = LlmWebSearchMode::kNone;
  LlmResponseFormatMode response_format_mode = LlmResponseFormatMode::kNone;
  bool native_tool_calls = false;
  bool parallel_tool_calls = false;
  // Vendor refinement by model and path; may be empty.
  std::function<void(const LlmConfig&, std::string_view host, ResolvedLlmEndpoint&)> configure;
};

struct LlmEndpointCatalogue {
  // In matching order; the last entry without patterns is the fallback.
  std::vector<LlmEndpointProfile> profiles;
  // The one origin whose base URL the web-search service accepts.
  std::string deepseek_search_host;
  std::string deepseek_search_scheme = "https";
};

const LlmEndpointCatalogue& builtin_llm_endpoint_catalogue();

struct ResolvedLlmEndpoint {
  const LlmEndpointProfile* profile = nullptr;
  RequestAdapter request_adapter = nullptr;
  LlmWebSearchMode web_search_mode = LlmWebSearchMode::kNone;
  LlmWireProtocol wire_protocol = LlmWireProtocol::kChatCompletions;
  LlmResponseFormatMode response_format_mode = LlmResponseFormatMode::kNone;
  bool native_tool_calls = false;
  bool parallel_tool_calls = false;
  const LlmEndpointCatalogue* catalogue = nullptr;
};

// Pure and repeatable: no I/O, never fails.
ResolvedLlmEndpoint resolve_llm_endpoint_profile(const LlmConfig& config);
ResolvedLlmEndpoint resolve_llm_endpoint_profile(const LlmConfig& config,
                                                 const LlmEndpointCatalogue& catalogue);

}  // namespace bq::ai::clients
