// The texts the research agent puts into its conversation with the model:
// the system prompt, the opening message carrying the research input as
// JSON (book text and conversation marked untrusted), the reply to an
// invalid tool request, the finish-now instruction and the instruction
// sent with each round of tool results in text mode. Each in the prompt
// locale of the request; a locale without its own text gets English.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/ai/research/research_records.h"

namespace bq::ai::research {

std::string build_research_system_prompt(std::optional<std::string_view> locale, bool text_mode,
                                         const domain::ReadingPromptPreset& preset);
std::string build_research_agent_prompt(std::optional<std::string_view> locale, bool text_mode);
std::string build_research_input_message(const ResearchRequest& request, const ResearchBook& book,
                                         std::optional<std::string_view> locale);
std::string_view research_input_preface(std::optional<std::string_view> locale);
std::string invalid_tool_request_message(std::optional<std::string_view> locale,
                                         std::string_view error_text, bool converged);
std::string_view finish_research_now_text(std::optional<std::string_view> locale);
std::string_view continue_research_instruction(std::optional<std::string_view> locale,
                                               bool finish_now);

}  // namespace bq::ai::research
