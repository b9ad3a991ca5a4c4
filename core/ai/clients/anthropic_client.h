// The client of the Anthropic Messages API and the body it sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

class AnthropicClient final : public HttpLlmClient {
 public:
  using HttpLlmClient::HttpLlmClient;
  Result<LlmReply> complete(const LlmConfig& config, const LlmRequest& request) override;
  Result<LlmReply> stream(const LlmConfig& config, const LlmRequest& request,
                          const LlmDeltaSink& sink) override;
};

// Without `model`, which the client sets.
Json build_anthropic_messages_body(const LlmConfig& config, const LlmRequest& request, bool stream,
                                   const LlmEndpointCatalogue* catalogue = nullptr);
Json anthropic_tool_result_block(const LlmMessage& message);
std::string anthropic_messages_url(std::string_view base_url);
// "llm request failed: {status} {message}", the message cut to 600 characters.
std::string anthropic_error_text(uint16_t status, std::string_view body);
// The reply of a non-streamed Messages call.
Result<LlmReply> read_anthropic_reply(std::string_view body);
// The streamed reader of a 2xx answer: text deltas to the sink; the end is
// message_stop or a stop reason, and text without either fails with
// kLlmAnswerCutOff. Lines that are not events are skipped.
Result<LlmReply> read_anthropic_stream(net::HttpResponse& response, const LlmDeltaSink& sink,
                                       std::chrono::milliseconds wait);
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

}  // namespace bq::ai::clients
