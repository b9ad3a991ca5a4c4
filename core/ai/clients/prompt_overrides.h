// The user's replacement texts for the built-in prompts, and the filter
// that keeps dialogue-only transcripts out of an answer's context.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/connection.h"
#include "core/domain/note_document/context_segment_steps.h"

namespace bq::ai::clients {

enum class AiPromptKey {
  kNoteSuggestion,
  kNoteGeneration,
  kNoteExpansion,
  kConversationCompaction,
  kNoteTitle,
  kConceptLookup,
  kBlockTranslation,
  kReadingProfile,
};
inline constexpr AiPromptKey kAllAiPromptKeys[] = {
    AiPromptKey::kNoteSuggestion,         AiPromptKey::kNoteGeneration, AiPromptKey::kNoteExpansion,
    AiPromptKey::kConversationCompaction, AiPromptKey::kNoteTitle,      AiPromptKey::kConceptLookup,
    AiPromptKey::kBlockTranslation,       AiPromptKey::kReadingProfile};

// The `prompt_key` text the override is stored under.
std::string_view ai_prompt_key_text(AiPromptKey key);

// Walks `remaining` (advancing it) to the next key with a non-blank stored
// override and gives it with its trimmed text. A row that cannot be read
// counts as no override, so the built-in prompt is used.
std::optional<std::pair<AiPromptKey, std::string>> next_ai_prompt_override(
    db::Connection& connection, std::span<const AiPromptKey>& remaining);

// False for a segment whose paragraphs all begin "User: " or "Assistant: ",
// unless it comes from a book excerpt or an AI response.
bool passes_transcript_filter(domain::SourceContextPayloadType source, std::string_view text);

// Advances `next` past the segments the filter leaves out and gives the next
// one that passes; none at `end`. `read` gives a segment's source and text.
template <class Iterator, class Read>
std::optional<Iterator> drop_transcript_only_items(Iterator& next, Iterator end, Read read) {
  while (next != end) {
    Iterator current = next++;
    const auto [source, text] = read(*current);
    if (passes_transcript_filter(source, text)) return current;
  }
  return std::nullopt;
}

}  // namespace bq::ai::clients
