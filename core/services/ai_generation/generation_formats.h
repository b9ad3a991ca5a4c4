// The stored forms of a generation: the request from which its stream
// worker (and a retry) rebuilds the answer, `generation_request_json`, for
// ask-book answers and note AI blocks; the presentation payload of an
// ask-book answer with its book-research details; the payload of a note AI
// block at each step. None of them ever holds a model key: the key is
// resolved from the settings when the stream runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/context_segments.h"
#include "core/ai/generation/answer_request.h"
#include "core/domain/command_inputs.h"
#include "core/domain/note_document/note_block_payloads.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::services::ai_generation {

using ai::AskBookAnswerMode;
using ai::AskBookContextSegment;
using ai::AskBookConversationMemory;
using ai::AskBookPromptSource;
using ai::AskBookSpoilerPolicy;

struct AskBookAnswerGenerationInput {
  std::optional<domain::ReadingPromptPreset> prompt_preset;
  std::string thread_uuid;
  AskBookAnswerMode answer_mode = AskBookAnswerMode::kContextOnly;
  AskBookSpoilerPolicy spoiler_policy = AskBookSpoilerPolicy::kUnrestricted;
  bool web_search_enabled = false;
  std::optional<std::string> assistant_message_uuid;
  std::optional<std::string> note_title;
  std::vector<AskBookContextSegment> context_segments;
  std::vector<AskBookContextSegment> selected_segments;
  std::vector<AskBookContextSegment> source_context_segments;
  std::string user_prompt;
  std::optional<AskBookPromptSource> prompt_source;
  std::optional<std::string> prompt_label;
  bool auto_optimize_suggested_questions = true;
  std::optional<std::string> locale;
};
BQ_JSON_RECORD(
    AskBookAnswerGenerationInput, "AskBookAnswerGenerationInput",
    field("prompt_preset", &AskBookAnswerGenerationInput::prompt_preset, defaulted),
    field("thread_uuid", &AskBookAnswerGenerationInput::thread_uuid),
    field("answer_mode", &AskBookAnswerGenerationInput::answer_mode, defaulted),
    field("spoiler_policy", &AskBookAnswerGenerationInput::spoiler_policy, defaulted),
    field("web_search_enabled", &AskBookAnswerGenerationInput::web_search_enabled, defaulted),
    field("assistant_message_uuid", &AskBookAnswerGenerationInput::assistant_message_uuid,
          defaulted | null_when_absent),
    field("note_title", &AskBookAnswerGenerationInput::note_title, null_when_absent),
    field("context_segments", &AskBookAnswerGenerationInput::context_segments),
    field("selected_segments", &AskBookAnswerGenerationInput::selected_segments, defaulted),
    field("source_context_segments", &AskBookAnswerGenerationInput::source_context_segments,
          defaulted),
    field("user_prompt", &AskBookAnswerGenerationInput::user_prompt),
    field("prompt_source", &AskBookAnswerGenerationInput::prompt_source, null_when_absent),
    field("prompt_label", &AskBookAnswerGenerationInput::prompt_label,
          defaulted | null_when_absent),
    field("auto_optimize_suggested_questions",
          &AskBookAnswerGenerationInput::auto_optimize_suggested_questions, defaulted),
    field("locale", &AskBookAnswerGenerationInput::locale, defaulted | null_when_absent))

struct NoteAiBlockGenerationInput {
  std::string note_uuid;
  std::string block_uuid;
  std::optional<std::string> note_title;
  std::vector<AskBookContextSegment> context_segments;
  std::vector<AskBookContextSegment> selected_segments;
  std::vector<AskBookContextSegment> source_context_segments;
  std::string user_prompt;
  std::optional<AskBookPromptSource> prompt_source;
  std::optional<std::string> prompt_label;
  bool auto_optimize_suggested_questions = true;
  std::optional<std::string> locale;
};
BQ_JSON_RECORD(NoteAiBlockGenerationInput, "NoteAiBlockGenerationInput",
               field("note_uuid", &NoteAiBlockGenerationInput::note_uuid),
               field("block_uuid", &NoteAiBlockGenerationInput::block_uuid),
               field("note_title", &NoteAiBlockGenerationInput::note_title, null_when_absent),
               field("context_segments", &NoteAiBlockGenerationInput::context_segments),
               field("selected_segments", &NoteAiBlockGenerationInput::selected_segments,
                     defaulted),
               field("source_context_segments",
                     &NoteAiBlockGenerationInput::source_context_segments, defaulted),
               field("user_prompt", &NoteAiBlockGenerationInput::user_prompt),
               field("prompt_source", &NoteAiBlockGenerationInput::prompt_source, null_when_absent),
               field("prompt_label", &NoteAiBlockGenerationInput::prompt_label,
                     defaulted | null_when_absent),
               field("auto_optimize_suggested_questions",
                     &NoteAiBlockGenerationInput::auto_optimize_suggested_questions, defaulted),
               field("locale", &NoteAiBlockGenerationInput::locale, defaulted | null_when_absent))

std::string serialize_ask_book_answer_generation_input(const AskBookAnswerGenerationInput& input);
Result<AskBookAnswerGenerationInput> deserialize_ask_book_answer_generation_input(
    std::string_view text);
std::string serialize_note_ai_block_generation_input(const NoteAiBlockGenerationInput& input);
Result<NoteAiBlockGenerationInput> deserialize_note_ai_block_generation_input(
    std::string_view text);

struct AskBookAnswerSource {
  std::string source_id;
  std::optional<std::string> chapter_label;
  uint32_t section_index = 0;
  uint32_t chunk_index = 0;
  std::optional<std::string> href;
  std::optional<std::string> locator_json;
  std::optional<std::string> navigation_locator_json;
  std::optional<std::string> fallback_href;
  uint32_t fallback_section_index = 0;
  uint32_t fallback_chunk_index = 0;
  std::string quote;
  std::string content_hash;
};

// "completed", "partial_budget_exhausted", "index_unavailable",
// "no_evidence", "stopped" or "failed"; the fallback reason one of
// "thread_book_missing", "book_unavailable", "index_unavailable",
// "index_empty", "no_evidence".
struct AskBookAnswerResearch {
  std::vector<AskBookAnswerSource> sources;
  std::vector<std::string> limitations;
  uint32_t tool_call_count = 0;
  uint32_t research_round_count = 0;
  std::string status;
  std::optional<std::string> fallback_reason;
};

// Exactly this text, written by a retry.
inline constexpr std::string_view kLoadingPlaceholderPayload =
    R"({"version":1,"role":"assistant","status":"loading","allow_empty_content":true})";

std::string_view answer_mode_text(AskBookAnswerMode mode);

// Version 2: keys in ascending byte order at every level, compact.
std::string build_ask_book_answer_payload(const std::optional<std::string>& expanded_prompt,
                                          const std::optional<AskBookPromptSource>& prompt_source,
                                          const std::optional<std::string>& prompt_label,
                                          const std::optional<AskBookConversationMemory>& memory,
                                          AskBookAnswerMode answer_mode,
                                          const std::optional<AskBookAnswerResearch>& research,
                                          bool web_search_enabled);

// What the message list shows of a stored payload: a source context keeps
// it; unreadable JSON is "{}"; the memory is hidden; a stored expanded
// prompt is hidden and marked by `expanded_prompt_available`.
std::string visible_ask_book_payload(std::string_view role, std::string_view payload_json);

// The payload a start or retry writes for the input.
domain::AiResponsePayload new_note_ai_block_payload(const NoteAiBlockGenerationInput& input,
                                                    std::string generation_uuid, int64_t now);

}  // namespace bq::services::ai_generation
