// The client of Google's generateContent API and the body it sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

class GoogleClient final : public HttpLlmClient {
 public:
  using HttpLlmClient::HttpLlmClient;
  Result<LlmReply> complete(const LlmConfig& config, const LlmRequest& request) override;
  Result<LlmReply> stream(const LlmConfig& config, const LlmRequest& request,
                          const LlmDeltaSink& sink) override;
};

Json build_google_generate_content_body(const LlmConfig& config, const LlmRequest& request,
                                        bool stream,
                                        const LlmEndpointCatalogue* catalogue = nullptr);
std::string sanitize_google_function_name(std::string_view name);
// Merges into the last turn when its role is the same.
void append_google_content(Json& turns, std::string_view role, std::vector<Json> parts);
std::string normalize_google_api_base(std::string_view base_url);
std::string google_generate_content_url(const LlmConfig& config, bool stream);
std::string parse_google_error_message(uint16_t status, std::string_view body);
// The reply of a non-streamed generateContent call.
Result<LlmReply> read_google_reply(std::string_view body);
// The streamed reader of a 2xx answer (alt=sse): text parts to the sink,
// thought parts kept as reasoning; the chunk with a finish reason is the
// end, and text without it fails with kLlmAnswerCutOff.
Result<LlmReply> read_google_stream(net::HttpResponse& response, const LlmDeltaSink& sink,
                                    std::chrono::milliseconds wait);

}  // namespace bq::ai::clients
