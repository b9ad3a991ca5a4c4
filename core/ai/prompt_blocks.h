// The building blocks every AI prompt shares: the prompt locale, the system
// prompt of each prompt kind with the user's overrides, the output-language
// line, localized instruction lines, context segments as XML-tagged text and
// the profile view element.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/context_segments.h"
#include "core/domain/command_inputs.h"
#include "core/utils/error.h"

namespace bq::ai {

enum class PromptKind {
  kNoteGeniusSuggest,
  kNoteGeniusGenerate,
  kNoteGeniusExpand,
  kAskBookConversationCompact,
  kNoteTitleSuggest,
  kReaderSelectionConcept,
  kReaderTranslateBlock,
  kProfessionalProfileAnalysis,
};
inline constexpr PromptKind kPromptKinds[] = {
    PromptKind::kNoteGeniusSuggest,    PromptKind::kNoteGeniusGenerate,
    PromptKind::kNoteGeniusExpand,     PromptKind::kAskBookConversationCompact,
    PromptKind::kNoteTitleSuggest,     PromptKind::kReaderSelectionConcept,
    PromptKind::kReaderTranslateBlock, PromptKind::kProfessionalProfileAnalysis};

// The key of the kind in `ai_prompt_overrides`.
std::string_view prompt_kind_key(PromptKind kind);

// Prompt key → trimmed, non-blank override text.
using PromptOverrides = std::map<std::string, std::string, std::less<>>;

// One of the twelve prompt locales, or none for a text that names none of
// them: the first two letters when they are one of the nine single-language
// locales, else the Chinese variant by region or script. "_" counts as "-".
std::optional<std::string_view> prompt_locale(std::optional<std::string_view> text);

// Each takes a locale text or none; anything that is no prompt locale
// selects the "zh-Hans" texts.
std::string_view output_language_line(std::optional<std::string_view> locale);
std::string_view default_system_prompt(PromptKind kind, std::optional<std::string_view> locale);
std::optional<std::string_view> prompt_override_text(const PromptOverrides& overrides,
                                                     PromptKind kind);
// The override or the default instruction, a blank line, the output-language
// line: an override never replaces the output language.
std::string build_system_prompt(const PromptOverrides& overrides, PromptKind kind,
                                std::optional<std::string_view> locale);

enum class PromptInstruction {
  kQuestionStylePlain = 0,
  kQuestionStyleTextOrNotes = 1,
  kQuestionsAtReadingPosition = 2,
  kAskBookPolicy = 3,
  kCurrentTurnPolicy = 4,
  kConceptStyle = 5,
  kConceptSelectionMarkers = 6,
};
std::string_view prompt_instruction_line(std::optional<std::string_view> locale,
                                         PromptInstruction line);

// <reading_preset id="…"> with the locale's preset intro and the preset's
// instruction; for the spoiler-free preset followed by the answer boundary
// that names `cutoff_source`, the request element marking how far the reader
// has read.
std::string reading_preset_block(const domain::ReadingPromptPreset& preset,
                                 std::optional<std::string_view> locale,
                                 std::string_view cutoff_source);
// The system prompt of the kind, a blank line, the reading-preset block.
std::string build_styled_system_prompt(const PromptOverrides& overrides, PromptKind kind,
                                       std::optional<std::string_view> locale,
                                       const domain::ReadingPromptPreset& preset,
                                       std::string_view cutoff_source);

// What a concept explanation should cover, in the locale.
std::string_view concept_coverage_text(std::optional<std::string_view> locale);

// <tag> with one <segment> element per segment, numbered from 1.
std::string format_context_segments(std::string_view tag,
                                    const std::vector<AskBookContextSegment>& segments);
// Appends the profile view element when the view is present and not blank.
void push_user_profile_view(std::vector<std::string>& parts,
                            const std::optional<std::string>& view);
// The trimmed reply, or "empty ai response".
Result<std::string> require_nonempty_ai_response(std::string_view text);

// The parts joined with single line feeds.
std::string join_prompt_parts(const std::vector<std::string>& parts);
// An attribute value: escaped as text, and double quotes as "&quot;".
std::string escape_prompt_attribute(std::string_view value);

}  // namespace bq::ai
