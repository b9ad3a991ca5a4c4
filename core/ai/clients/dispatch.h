// The one entry of every model call: picks the wire client by the resolved
// endpoint, grounds the request in a web search where the endpoint asks for
// it, and answers "unavailable" for the on-device model this platform lacks.
#pragma once

#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

// Both block the calling thread until the reply is complete; nothing retries.
Result<LlmReply> complete_llm_request(const LlmClientSet& clients, const LlmConfig& config,
                                      const LlmRequest& request);
// The sink runs on the calling thread, before this returns.
Result<LlmReply> stream_llm_request(const LlmClientSet& clients, const LlmConfig& config,
                                    const LlmRequest& request, const LlmDeltaSink& sink);

}  // namespace bq::ai::clients
