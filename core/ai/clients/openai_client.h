// The client of OpenAI-compatible services: chat completions, and the
// Responses API when the per-request options ask for it.
#pragma once

#include <chrono>
#include <vector>

#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

class OpenAiCompatibleClient final : public HttpLlmClient {
 public:
  using HttpLlmClient::HttpLlmClient;
  Result<LlmReply> complete(const LlmConfig& config, const LlmRequest& request) override;
  Result<LlmReply> stream(const LlmConfig& config, const LlmRequest& request,
                          const LlmDeltaSink& sink) override;

 private:
  Result<LlmReply> run(const LlmConfig& config, const LlmRequest& request,
                       const LlmDeltaSink* sink);
};

// The reply of a non-streamed chat completions call; `tools` map the wire
// names of its tool calls back.
Result<LlmReply> read_chat_completions_reply(std::string_view body,
                                             const std::vector<LlmToolDefinition>& tools);

// The streamed readers of a 2xx answer, for chat completions and for
// Responses: each delta to the sink, and the whole text (Responses: the
// completed response) at the end. A stream that ends without its end
// marker ("[DONE]", a finish reason, response.completed) after some text
// fails with kLlmAnswerCutOff; a sink that answers false ends it with the
// text so far. `wait` is the longest stretch of keep-alive lines.
Result<LlmReply> read_chat_completions_stream(net::HttpResponse& response, const LlmDeltaSink& sink,
                                              std::chrono::milliseconds wait);
Result<LlmReply> read_responses_stream(net::HttpResponse& response,
                                       const std::vector<LlmToolDefinition>& tools,
                                       const LlmDeltaSink& sink, std::chrono::milliseconds wait);

// One Responses API call; streamed when `sink` is given.
Result<LlmReply> send_responses_request(const LlmHttpClient& http, const LlmConfig& config,
                                        const LlmRequest& request,
                                        const VendorRequestOptions& options,
                                        const LlmDeltaSink* sink);
Result<LlmReply> parse_responses_output(const Json& value,
                                        const std::vector<LlmToolDefinition>& tools);
// The Responses body (exposed for its golden form).
Json build_responses_body(const LlmConfig& config, const LlmRequest& request,
                          const VendorRequestOptions& options, bool stream);
std::string responses_url(std::string_view base_url);

}  // namespace bq::ai::clients
