// The expansion of a short suggested question into a fuller generation
// instruction before it is answered: whether its label is worth expanding,
// the XML-tagged request, and the cleaning of the reply. The answer worker
// calls the model once and keeps the user's question on any failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/clients/llm_records.h"
#include "core/ai/context_segments.h"
#include "core/ai/prompt_blocks.h"
#include "core/domain/command_inputs.h"

namespace bq::ai {

// No label: yes; otherwise theme, technique, character and appreciation (an
// unknown label reads as appreciation) yes, plot, context and clarification no.
bool label_allows_question_expansion(const std::optional<std::string>& label);

std::string build_question_expand_prompt(
    const std::optional<std::string>& note_title, const std::vector<AskBookContextSegment>& context,
    const std::optional<std::vector<AskBookContextSegment>>& selected, std::string_view question);

clients::LlmRequest build_question_expand_request(
    const std::optional<std::string>& note_title, const std::vector<AskBookContextSegment>& context,
    const std::optional<std::vector<AskBookContextSegment>>& selected, std::string_view question,
    std::optional<std::string_view> locale, const PromptOverrides& overrides,
    const domain::ReadingPromptPreset& reading_prompt);

// Trimmed, outer double and then single quotes removed, trimmed again;
// "empty ai response" when nothing is left.
Result<std::string> clean_expanded_question_reply(std::string_view reply);

}  // namespace bq::ai
