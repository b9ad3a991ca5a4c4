/*
 * Turns a config and a request into one model call. The config resolves to an endpoint, whose wire
 * protocol picks the client; a null sink means a whole call, any other a streamed one. Where the
 * endpoint searches by augmentation, a search first replaces the request with a grounded copy. NUL
 * characters are removed from deltas and from the finished reply.
 */
#include "core/ai/clients/dispatch.h"

#include <memory>

#include "core/ai/clients/anthropic_client.h"
#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/clients/google_client.h"
#include "core/ai/clients/openai_client.h"
#include "core/ai/clients/web_search.h"
#include "core/ai/clients/wire_support.h"

namespace bq::ai::clients {

namespace {

constexpr std::string_view kOnDeviceUnavailable =
    "apple intelligence error: unavailable on this device";

std::unique_ptr<LlmClient> client_for(const LlmClientSet& clients,
                                      const ResolvedLlmEndpoint& endpoint) {
  switch (endpoint.wire_protocol) {
    case LlmWireProtocol::kAnthropicMessages:
      return std::make_unique<AnthropicClient>(clients.anthropic, clients.catalogue);
    case LlmWireProtocol::kGoogleGenerateContent:
      return std::make_unique<GoogleClient>(clients.google, clients.catalogue);
    case LlmWireProtocol::kChatCompletions:
    case LlmWireProtocol::kResponses:
      // Both OpenAI forms share the client returned after the switch.
      break;
  }
  return std::make_unique<OpenAiCompatibleClient>(clients.openai_compatible, clients.catalogue);
}

// U+0000 means nothing in an answer and must not reach a stored one.
Result<LlmReply> clean_reply(Result<LlmReply> reply) {
  if (!reply) return reply;
  reply->content = without_nul(reply->content);
  if (reply->reasoning) reply->reasoning = without_nul(*reply->reasoning);
  return reply;
}

Result<LlmReply> dispatch(const LlmClientSet& clients, const LlmConfig& config,
                          const LlmRequest& request, const LlmDeltaSink* sink) {
  // Nothing fills the on-device model slot on this platform.
  if (config.provider_mode == LlmProviderMode::AppleIntelligence) {
    return fail(std::string(kOnDeviceUnavailable));
  }
  // A set without a catalogue falls back to the built-in one.
  const ResolvedLlmEndpoint endpoint = resolve_llm_endpoint_profile(
      config, clients.catalogue ? *clients.catalogue : builtin_llm_endpoint_catalogue());
  auto client = client_for(clients, endpoint);
  // Points at the caller's request or at `augmented`, which is declared out here so that it
  // outlives the client call.
  const LlmRequest* to_send = &request;
  LlmRequest augmented;
  if (request.web_search && endpoint.web_search_mode == LlmWebSearchMode::kSearchAugmentation) {
    // Asks the sink with empty text whether to go on. Without a sink nobody can cancel, so the
    // answer is yes.
    ContinueProbe probe = [sink] { return sink == nullptr || (*sink)(std::string_view()); };
    augmented = BQ_TRY(run_web_search_tool(clients, *client, config, request, probe));
    to_send = &augmented;
  }
  if (sink == nullptr) return clean_reply(client->complete(config, *to_send));
  const LlmDeltaSink cleaned = [sink](std::string_view delta) {
    // The usual case passes the view on without a copy.
    if (delta.find('\0') == std::string_view::npos) return (*sink)(delta);
    const std::string text = without_nul(delta);
    // A delta of nothing but NULs counts as accepted, so the stream goes on without calling the
    // sink.
    return text.empty() || (*sink)(text);
  };
  return clean_reply(client->stream(config, *to_send, cleaned));
}

}  // namespace

Result<LlmReply> complete_llm_request(const LlmClientSet& clients, const LlmConfig& config,
                                      const LlmRequest& request) {
  return dispatch(clients, config, request, nullptr);
}

Result<LlmReply> stream_llm_request(const LlmClientSet& clients, const LlmConfig& config,
                                    const LlmRequest& request, const LlmDeltaSink& sink) {
  return dispatch(clients, config, request, &sink);
}

}  // namespace bq::ai::clients
