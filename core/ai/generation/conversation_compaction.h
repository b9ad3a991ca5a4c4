// Fits an ask-book answer request into the answering model's context: how
// much of the context segments and of the conversation goes in, and the
// summary of older turns (the conversation memory) that replaces those that
// no longer fit. Token counts are the character estimate of
// estimate_text_tokens; no tokenizer is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/ai_config.h"
#include "core/ai/clients/llm_records.h"
#include "core/ai/generation/answer_request.h"
#include "core/ai/prompt_blocks.h"
#include "core/utils/error.h"

namespace bq::ai {

// One user message and the assistant message that answered it.
struct ConversationTurn {
  std::string user_uuid;
  std::string user_content;
  int64_t user_sort_order = 0;
  std::string assistant_uuid;
  std::string assistant_content;
  int64_t assistant_sort_order = 0;
};

// A provider error that means the request was too long.
bool is_context_length_error(const Error& error);

// The content's estimate plus 6 (6 alone when empty).
uint64_t llm_message_cost(std::string_view content);
uint64_t llm_messages_cost(const std::vector<clients::LlmMessage>& messages);
uint64_t conversation_turn_cost(const ConversationTurn& turn);

// The trimmed text when it fits; else its head (two thirds) and tail around
// "\n…\n", the longest that fits; else the longest fitting prefix. Empty for
// a limit of 0.
std::string fit_text_to_token_budget(std::string_view text, uint64_t limit);

std::vector<ConversationTurn> pair_conversation_turns(
    const std::vector<AskBookConversationMessage>& messages);

// SHA-256 in lower-case hex over every message whose sort_order is at most
// `bound`: uuid, 0, role, 0, sort_order as 8 little-endian bytes, 0,
// content, 0xFF.
std::string conversation_source_hash(const std::vector<AskBookConversationMessage>& messages,
                                     int64_t bound);

struct FittedContextSegments {
  std::vector<AskBookContextSegment> context;
  std::vector<AskBookContextSegment> selected;
  std::vector<AskBookContextSegment> supporting;
};
// Selected first, then context, then supporting; a repeated segment (same
// trimmed text, book, href and range) is taken once.
FittedContextSegments select_context_segments(const std::vector<AskBookContextSegment>& context,
                                              const std::vector<AskBookContextSegment>* selected,
                                              const std::vector<AskBookContextSegment>* supporting,
                                              uint64_t budget);

// The user text of the compaction request.
std::string build_compaction_request(const AskBookConversationMemory* previous,
                                     std::span<const ConversationTurn> older_turns);

// Drops the oldest turns (two messages each) while the history is over the
// budget, then shortens the last turn's two contents.
void fit_history_messages(std::vector<clients::LlmMessage>& history, uint64_t budget);

// Whether the memory can stand for the messages up to its bound.
bool is_valid_conversation_memory(const AskBookConversationMemory& memory,
                                  const std::vector<AskBookConversationMessage>& messages);

struct CompactedAnswerRequest {
  clients::LlmRequest request;
  // Made by a compaction call of this preparation.
  std::optional<AskBookConversationMemory> memory;
};

struct CompactionInputs {
  // After resolve_ask_book_answer_config.
  const AskBookAnswerGenerateRequest* request = nullptr;
  // After collect_context_segments; the optional lists absent when empty.
  std::vector<AskBookContextSegment> context_segments;
  std::optional<std::vector<AskBookContextSegment>> selected_segments;
  std::optional<std::vector<AskBookContextSegment>> supporting_segments;
  std::string question;
  std::string expanded_prompt;
};

// Never fails: a failed compaction call only loses the summary.
CompactedAnswerRequest compact_ask_book_conversation(const clients::LlmClientSet& clients,
                                                     const LlmTierConfigs& configs,
                                                     const CompactionInputs& inputs,
                                                     const PromptOverrides& overrides, bool tight,
                                                     bool allow_compaction);

}  // namespace bq::ai
