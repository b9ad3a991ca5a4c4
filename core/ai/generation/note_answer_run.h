// One AI answer from the context the user gave, without book research: the
// answer of a note AI block, a context-only ask-book answer and the answer
// book research falls back to. It may sharpen a suggested question first,
// builds the answer request within the context budget, streams the answer
// through the caller's sink, and retries once with a tight budget when the
// service rejects a conversation as too long. It writes nothing and sends
// no event.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/clients/llm_records.h"
#include "core/ai/generation/answer_config.h"
#include "core/ai/generation/conversation_compaction.h"

namespace bq::ai {

struct NoteAnswerOutcome {
  // Trimmed, never empty.
  std::string answer;
  // Only when a rewriting happened and differs from the trimmed question.
  std::optional<std::string> expanded_prompt;
  // The summary the successful request was built from: made by its own
  // compaction, or by the first attempt's when the tight retry succeeded.
  std::optional<AskBookConversationMemory> memory;
};

// A copy of the request whose memory is the new one, when there is one.
AskBookAnswerGenerateRequest with_compacted_memory(
    const AskBookAnswerGenerateRequest& request,
    const std::optional<AskBookConversationMemory>& memory);

// Web search from the request; a research brief in front of the last user
// message, escaped and marked untrusted.
void attach_research_brief(clients::LlmRequest& llm_request,
                           const AskBookAnswerGenerateRequest& request);

Result<NoteAnswerOutcome> run_note_answer(const clients::LlmClientSet& clients,
                                          const AskBookAnswerJob& job,
                                          const clients::LlmDeltaSink& sink);

}  // namespace bq::ai
