// Web search for endpoints whose service does not search by itself: a
// planning call lets the model choose one or two queries, the search
// service answers them, and the results join the conversation as the
// answers of the model's own tool calls, marked as untrusted data.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

inline constexpr std::string_view kWebSearchToolName = "brindlequay_web_search";

// The search URL for a configured base URL, or why that base URL is not the
// search service's official endpoint.
Result<std::string> deepseek_search_endpoint(std::string_view base_url,
                                             const LlmEndpointCatalogue& catalogue);

// One query (already trimmed) to the search URL; the result text handed to
// the model.
Result<std::string> search_deepseek_web(const LlmHttpClient& client, const std::string& search_url,
                                        std::string_view api_key, std::string_view query);

// The query of one planning tool call.
Result<std::string> read_web_search_query(const LlmToolCall& call);

// Answers whether the caller still wants the answer.
using ContinueProbe = std::function<bool()>;

// The request grounded in the searches, ready for the real call.
Result<LlmRequest> run_web_search_tool(const LlmClientSet& clients, LlmClient& client,
                                       const LlmConfig& config, const LlmRequest& request,
                                       const ContinueProbe& probe);

}  // namespace bq::ai::clients
