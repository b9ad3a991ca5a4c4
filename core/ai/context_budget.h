// How much text fits a model: a token estimate on characters (no tokenizer)
// and the context budget of a configured model, both in estimated tokens.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/domain/llm_config.h"

namespace bq::ai {

// ceil(ASCII characters / 4) + ceil(5 × other characters / 4) + 4, saturating.
uint64_t estimate_text_tokens(std::string_view text);

// 3072 when tight; 24000 for the large-context model families; else 11520.
uint64_t llm_context_budget(const domain::LlmConfig& config, bool tight);

}  // namespace bq::ai
