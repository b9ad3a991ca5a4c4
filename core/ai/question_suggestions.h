// Three ready-made questions about what the reader has in view (a page, a
// selection or a note), each with a label saying what kind of question it
// is. The fast-tier model is asked through a JSON response schema, and its
// reply is read as leniently as it can be: a JSON object, a bare array, an
// array of strings or plain lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/ai_config.h"
#include "core/ai/clients/llm_records.h"
#include "core/ai/context_segments.h"
#include "core/ai/prompt_blocks.h"
#include "core/domain/command_inputs.h"
#include "core/json/record.h"
#include "core/services/settings/settings_store.h"

namespace bq::ai {

struct AskBookPromptSuggestRequest {
  std::vector<AskBookContextSegment> context_segments;
  // Empty when nothing is selected.
  std::vector<AskBookContextSegment> selected_segments;
  std::optional<std::string> note_title;
  std::optional<std::string> locale;
  std::optional<domain::ReadingPromptPreset> prompt_preset;
  // Never used as sent: preparation puts the back end's own view here.
  std::optional<std::string> user_profile_view;
};
BQ_JSON_RECORD(AskBookPromptSuggestRequest, "AskBookPromptSuggestRequest",
               field("context_segments", &AskBookPromptSuggestRequest::context_segments),
               field("selected_segments", &AskBookPromptSuggestRequest::selected_segments,
                     defaulted),
               field("note_title", &AskBookPromptSuggestRequest::note_title, defaulted),
               field("locale", &AskBookPromptSuggestRequest::locale, defaulted),
               field("prompt_preset", &AskBookPromptSuggestRequest::prompt_preset, defaulted),
               field("user_profile_view", &AskBookPromptSuggestRequest::user_profile_view,
                     defaulted))

struct QuestionSuggestions {
  std::vector<std::string> suggestions;
  // Parallel to `suggestions`; each one of the seven labels.
  std::vector<std::string> suggestion_labels;
  bool operator==(const QuestionSuggestions&) const = default;
};
BQ_JSON_RECORD(QuestionSuggestions, "QuestionSuggestions",
               field("suggestions", &QuestionSuggestions::suggestions),
               field("suggestion_labels", &QuestionSuggestions::suggestion_labels))

// One item of a reply: an object with `question` and `label`, or an array
// of the question and the label.
struct AskBookSuggestionItem {
  std::string question;
  std::optional<std::string> label;
};

struct QuestionSuggestTask {
  AskBookPromptSuggestRequest request;
  domain::LlmConfig config;
  PromptOverrides overrides;
};

// None when the user switched suggestions off (nothing else is checked
// then). The caller holds the library connection's lock.
Result<std::optional<QuestionSuggestTask>> prepare_question_suggestions(
    const settings::SettingsStore& store, AskBookPromptSuggestRequest request, int64_t now,
    const LlmTransportRules& rules = {});
Result<clients::LlmRequest> build_question_suggest_request(const QuestionSuggestTask& task);
// Runs after the lock is released.
Result<QuestionSuggestions> run_question_suggestions(const clients::LlmClientSet& clients,
                                                     const QuestionSuggestTask& task);

// Never fails: a reply that cannot be read gives two empty lists.
QuestionSuggestions parse_question_suggestions(std::string_view reply,
                                               std::optional<std::string_view> locale);
QuestionSuggestions select_labeled_suggestions(const std::vector<AskBookSuggestionItem>& items,
                                               std::optional<std::string_view> locale);
// One of the seven labels; "appreciation" for any other text or none.
std::string normalize_suggestion_label(const std::optional<std::string>& label);
std::vector<std::string> default_suggestion_labels(size_t count);
// English: 1 to 9 words; Chinese: 1 to 14 characters that are letters or
// digits; other locales: not empty. None counts as Simplified Chinese.
bool question_length_fits(std::string_view question, std::optional<std::string_view> locale);

}  // namespace bq::ai
