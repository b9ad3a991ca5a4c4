// The model request that answers a reader's question about a book: the
// answer of an ask-book conversation, the paragraph of a note AI block and
// the final answer of book research. A system message, the conversation
// history and one user message holding the XML-tagged `note_answer_request`.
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

struct AskBookAnswerPromptInput {
  std::optional<std::string> note_title;
  std::vector<AskBookContextSegment> context_segments;
  // Given only when there is at least one.
  std::optional<std::vector<AskBookContextSegment>> selected_segments;
  std::optional<std::vector<AskBookContextSegment>> supporting_segments;
  // Trimmed.
  std::string question;
  // The expanded question; left out when it equals the question.
  std::optional<std::string> generation_hint;
  std::optional<std::string> user_profile_view;
  std::optional<std::string> locale;
  domain::ReadingPromptPreset preset = domain::prompt_preset::Humanities{};
  bool ask_book_mode = false;
  // User and assistant messages, oldest first.
  std::vector<clients::LlmMessage> history;
  std::optional<std::string> memory_text;
};

std::string build_note_answer_request_text(const AskBookAnswerPromptInput& input);
clients::LlmRequest build_ask_book_answer_request(const AskBookAnswerPromptInput& input,
                                                  const PromptOverrides& overrides);
// The Ask Book paragraph of the system prompt.
std::string_view ask_book_mode_instruction(std::optional<std::string_view> locale);

}  // namespace bq::ai
