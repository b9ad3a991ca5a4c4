// The request of one ask-book answer as the AI core reads it: the question,
// its context segments, the conversation so far and the answer's options.
// Stored generations rebuild it from their stored input; the unstored
// answer stream reads it from the front end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/ai/context_segments.h"
#include "core/ai/generation/conversation_records.h"
#include "core/domain/command_inputs.h"
#include "core/json/record.h"

namespace bq::ai {

enum class AskBookSpoilerPolicy { kUnrestricted, kAvoid };
BQ_JSON_ENUM(AskBookSpoilerPolicy, "AskBookSpoilerPolicy",
             item(AskBookSpoilerPolicy::kUnrestricted, "unrestricted", "Unrestricted"),
             item(AskBookSpoilerPolicy::kAvoid, "avoid", "Avoid"))

enum class AskBookPromptSource { kCustom, kSuggestion };
BQ_JSON_ENUM(AskBookPromptSource, "AskBookPromptSource",
             item(AskBookPromptSource::kCustom, "custom", "Custom"),
             item(AskBookPromptSource::kSuggestion, "suggestion", "Suggestion"))

enum class AskBookAnswerMode { kContextOnly, kBookResearch };
BQ_JSON_ENUM(AskBookAnswerMode, "AskBookAnswerMode",
             item(AskBookAnswerMode::kContextOnly, "context_only", "ContextOnly"),
             item(AskBookAnswerMode::kBookResearch, "book_research", "BookResearch"))

struct AskBookAnswerGenerateRequest {
  std::vector<AskBookContextSegment> context_segments;
  std::string user_prompt;
  std::vector<AskBookContextSegment> selected_segments;
  std::vector<AskBookContextSegment> source_context_segments;
  std::optional<AskBookConversationContext> conversation_context;
  std::optional<domain::ReadingPromptPreset> prompt_preset;
  std::optional<std::string> locale;
  std::optional<std::string> note_title;
  AskBookSpoilerPolicy spoiler_policy = AskBookSpoilerPolicy::kUnrestricted;
  bool auto_optimize_suggested_questions = true;
  std::optional<std::string> note_uuid;
  bool web_search_enabled = false;
  std::optional<std::string> prompt_label;
  std::optional<AskBookPromptSource> prompt_source;
  // Never used as sent: the configuration step puts the back end's own view
  // here.
  std::optional<std::string> user_profile_view;
  // Set by book research on its copy of the request; never read from or
  // written to JSON.
  std::optional<std::string> research_brief;
};
BQ_JSON_RECORD(AskBookAnswerGenerateRequest, "AskBookAnswerGenerateRequest",
               field("context_segments", &AskBookAnswerGenerateRequest::context_segments),
               field("user_prompt", &AskBookAnswerGenerateRequest::user_prompt),
               field("selected_segments", &AskBookAnswerGenerateRequest::selected_segments,
                     defaulted),
               field("source_context_segments",
                     &AskBookAnswerGenerateRequest::source_context_segments, defaulted),
               field("conversation_context", &AskBookAnswerGenerateRequest::conversation_context),
               field("prompt_preset", &AskBookAnswerGenerateRequest::prompt_preset),
               field("locale", &AskBookAnswerGenerateRequest::locale),
               field("note_title", &AskBookAnswerGenerateRequest::note_title),
               field("spoiler_policy", &AskBookAnswerGenerateRequest::spoiler_policy, defaulted),
               field("auto_optimize_suggested_questions",
                     &AskBookAnswerGenerateRequest::auto_optimize_suggested_questions, defaulted),
               field("note_uuid", &AskBookAnswerGenerateRequest::note_uuid),
               field("web_search_enabled", &AskBookAnswerGenerateRequest::web_search_enabled,
                     defaulted),
               field("prompt_label", &AskBookAnswerGenerateRequest::prompt_label),
               field("prompt_source", &AskBookAnswerGenerateRequest::prompt_source),
               field("user_profile_view", &AskBookAnswerGenerateRequest::user_profile_view))

// The request's reading prompt, else spoiler_free when it avoids spoilers,
// else humanities.
domain::ReadingPromptPreset answer_reading_preset(const AskBookAnswerGenerateRequest& request);

}  // namespace bq::ai
