/*
 * Looks up replacement prompts in the ai_prompt_overrides table one key at a time, and tells
 * whether a text segment is nothing but dialogue. The caller's span is the cursor of the lookup:
 * next_ai_prompt_override shortens it before it reads a key, so the next call resumes after the
 * last key tried, found or not. The transcript filter uses neither the database nor any kept
 * state.
 */
#include "core/ai/clients/prompt_overrides.h"

#include "core/utils/text.h"

namespace bq::ai::clients {

std::string_view ai_prompt_key_text(AiPromptKey key) {
  switch (key) {
    case AiPromptKey::kNoteSuggestion:
      return "note_genius_suggest";
    case AiPromptKey::kNoteGeneration:
      return "note_genius_generate";
    case AiPromptKey::kNoteExpansion:
      return "note_genius_expand";
    case AiPromptKey::kConversationCompaction:
      return "ask_book_conversation_compact";
    case AiPromptKey::kNoteTitle:
      return "note_title_suggest";
    case AiPromptKey::kConceptLookup:
      return "reader_selection_concept";
    case AiPromptKey::kBlockTranslation:
      return "reader_translate_block";
    case AiPromptKey::kReadingProfile:
      return "professional_profile_analysis";
  }
  return "";
}

namespace {

std::optional<std::string> stored_override(db::Connection& connection, AiPromptKey key) {
  auto statement =
      connection.prepare("SELECT value FROM ai_prompt_overrides WHERE prompt_key = ?1");
  if (!statement) return std::nullopt;
  statement->bind(1, ai_prompt_key_text(key));
  auto row = statement->step();
  // A failed step, a missing row and a value not stored as TEXT, such as the integer 42, all count
  // as no override.
  if (!row || !*row || statement->column_type(0) != db::ColumnType::kText) return std::nullopt;
  auto text = statement->text(0);
  if (!text) return std::nullopt;
  return std::string(trim_unicode_whitespace(*text));
}

}  // namespace

std::optional<std::pair<AiPromptKey, std::string>> next_ai_prompt_override(
    db::Connection& connection, std::span<const AiPromptKey>& remaining) {
  while (!remaining.empty()) {
    const AiPromptKey key = remaining.front();
    remaining = remaining.subspan(1);
    auto text = stored_override(connection, key);
    if (text && !text->empty()) return std::pair{key, std::move(*text)};
  }
  return std::nullopt;
}

bool passes_transcript_filter(domain::SourceContextPayloadType source, std::string_view text) {
  using domain::SourceContextPayloadType;
  if (source == SourceContextPayloadType::kBookExcerpt ||
      source == SourceContextPayloadType::kAiResponse) {
    return true;
  }
  bool any = false;
  size_t start = 0;
  for (;;) {
    const size_t cut = text.find("\n\n", start);
    const std::string_view piece = trim_unicode_whitespace(
        text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (!piece.empty()) {
      any = true;
      // The lengths 6 and 11 include the space after the colon, so "User:hi" is not dialogue and
      // one such paragraph lets the whole segment pass.
      if (piece.substr(0, 6) != "User: " && piece.substr(0, 11) != "Assistant: ") return true;
    }
    if (cut == std::string_view::npos) break;
    // Steps over both newlines. Four in a row give an empty piece, which is ignored, and a
    // trailing pair leaves start equal to the text's size, which substr still accepts.
    start = cut + 2;
  }
  // Reached when no paragraph broke the pattern: blank text passes, while text with at least one
  // dialogue paragraph does not.
  return !any;
}

}  // namespace bq::ai::clients
