// The configuration step of an ask-book answer, run while the caller holds
// the library connection: the model tiers of the answer feature, checked;
// the web-search check; the prompt locale and the reading-profile view the
// back end builds; the prompt overrides.
#pragma once

#include <cstdint>

#include "core/ai/ai_config.h"
#include "core/ai/generation/answer_request.h"
#include "core/ai/prompt_blocks.h"
#include "core/services/settings/settings_store.h"

namespace bq::ai {

struct AskBookAnswerJob {
  AskBookAnswerGenerateRequest request;
  LlmTierConfigs configs;
  PromptOverrides overrides;
};

inline constexpr std::string_view kWebSearchUnsupported =
    "web search is not supported by the configured professional provider";

Result<AskBookAnswerJob> resolve_ask_book_answer_config(const settings::SettingsStore& store,
                                                        AskBookAnswerGenerateRequest request,
                                                        int64_t now,
                                                        const LlmTransportRules& rules = {});

}  // namespace bq::ai
