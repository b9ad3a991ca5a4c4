// The per-request options every body builder reads, the wire form of tool
// names, and the body of an OpenAI-compatible chat completions call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

VendorRequestOptions build_vendor_request_options(const ResolvedLlmEndpoint& endpoint,
                                                  const LlmConfig& config,
                                                  const LlmRequest& request, bool stream);

// ASCII letters, digits, '-' and '_' kept; '.' written "__"; any other
// character '_'; outer '_' removed; "tool" when nothing is left.
std::string sanitize_tool_name(std::string_view name);
// Every "__" read back as '.'.
std::string unsanitize_tool_name(std::string_view name);

std::optional<Json> build_response_format(LlmResponseFormatMode mode,
                                          const std::optional<LlmResponseFormat>& format);
void merge_extra_body_fields(Json extra, Json& body);

// `model` as stored, not trimmed.
Json build_chat_completions_body(std::string_view model, const LlmRequest& request, bool stream,
                                 const VendorRequestOptions& options);

}  // namespace bq::ai::clients
