// One rule per vendor and model family for reasoning and thinking switches,
// sampling temperature and forced tool choice, applied to the options of a
// request after they are filled in and before the body is written.
#pragma once

#include "core/ai/clients/llm_records.h"

namespace bq::ai::clients {

#define BQ_REQUEST_ADAPTER(name)                                             \
  void name(const LlmConfig& config, const LlmRequest& request, bool stream, \
            VendorRequestOptions& options)

BQ_REQUEST_ADAPTER(adapt_openai_request);
BQ_REQUEST_ADAPTER(adapt_openai_proxy_request);
BQ_REQUEST_ADAPTER(adapt_grok_request);
BQ_REQUEST_ADAPTER(adapt_ark_request);
BQ_REQUEST_ADAPTER(adapt_qwen_request);
BQ_REQUEST_ADAPTER(adapt_qwen4_request);
BQ_REQUEST_ADAPTER(adapt_glm_request);
BQ_REQUEST_ADAPTER(adapt_hunyuan_request);
BQ_REQUEST_ADAPTER(adapt_minimax_request);
BQ_REQUEST_ADAPTER(adapt_mistral_request);
BQ_REQUEST_ADAPTER(adapt_kimi_request);
BQ_REQUEST_ADAPTER(adapt_deepseek_request);
BQ_REQUEST_ADAPTER(adapt_deepseek_anthropic_request);
BQ_REQUEST_ADAPTER(adapt_gemini_openai_request);
BQ_REQUEST_ADAPTER(adapt_gemini_request);
BQ_REQUEST_ADAPTER(adapt_claude_request);

#undef BQ_REQUEST_ADAPTER

}  // namespace bq::ai::clients
