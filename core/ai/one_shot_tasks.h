// The one-shot AI tasks of the notes and the reader: a title for a note and
// the explanation of a selected concept. Each runs in two steps: preparation
// on the library connection (the caller holds its lock), then the model call
// after the lock is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/ai_config.h"
#include "core/ai/clients/llm_records.h"
#include "core/ai/clients/model_listing.h"
#include "core/ai/context_segments.h"
#include "core/ai/prompt_blocks.h"
#include "core/json/record.h"
#include "core/services/settings/settings_store.h"

namespace bq::ai {

struct NoteTitleSuggestRequest {
  std::vector<AskBookContextSegment> context_segments;
  std::optional<std::string> locale;
  // Never used as sent: preparation puts the back end's own view here.
  std::optional<std::string> user_profile_view;
};
BQ_JSON_RECORD(NoteTitleSuggestRequest, "NoteTitleSuggestRequest",
               field("context_segments", &NoteTitleSuggestRequest::context_segments),
               field("locale", &NoteTitleSuggestRequest::locale),
               field("user_profile_view", &NoteTitleSuggestRequest::user_profile_view))

struct NoteTitleTask {
  NoteTitleSuggestRequest request;
  domain::LlmConfig config;
  PromptOverrides overrides;
};

Result<NoteTitleTask> prepare_note_title_suggestion(const settings::SettingsStore& store,
                                                    NoteTitleSuggestRequest request, int64_t now,
                                                    const LlmTransportRules& rules = {});
clients::LlmRequest build_note_title_request(const NoteTitleTask& task);
std::string build_note_title_prompt(const std::vector<AskBookContextSegment>& segments,
                                    const std::optional<std::string>& profile_view);
// The reply's first line without white space and quotes at its ends.
Result<std::string> clean_note_title_reply(std::string_view reply);
Result<std::string> run_note_title_suggestion(const clients::LlmClientSet& clients,
                                              const NoteTitleTask& task);

struct ReaderSelectionConceptRequest {
  std::optional<std::string> book_uuid;
  std::string text;
  std::string book_title;
  std::optional<std::string> book_author;
  std::optional<std::string> chapter_label;
  // The passage around the selection, which may mark the selected
  // occurrence with 【选中开始】 and 【选中结束】.
  std::optional<std::string> context_text;
  std::optional<std::string> user_profile_view;
  std::optional<std::string> locale;
};
BQ_JSON_RECORD(ReaderSelectionConceptRequest, "ReaderSelectionConceptRequest",
               field("book_uuid", &ReaderSelectionConceptRequest::book_uuid),
               field("text", &ReaderSelectionConceptRequest::text),
               field("book_title", &ReaderSelectionConceptRequest::book_title),
               field("book_author", &ReaderSelectionConceptRequest::book_author),
               field("chapter_label", &ReaderSelectionConceptRequest::chapter_label),
               field("context_text", &ReaderSelectionConceptRequest::context_text),
               field("user_profile_view", &ReaderSelectionConceptRequest::user_profile_view,
                     defaulted),
               field("locale", &ReaderSelectionConceptRequest::locale, defaulted))

struct ReaderConceptTask {
  ReaderSelectionConceptRequest request;
  domain::LlmConfig config;
  PromptOverrides overrides;
};

// Records the lookup as reading-profile evidence before any model call, so
// the evidence stays whatever the call gives.
Result<ReaderConceptTask> prepare_reader_concept_lookup(const settings::SettingsStore& store,
                                                        ReaderSelectionConceptRequest request,
                                                        int64_t now,
                                                        const LlmTransportRules& rules = {});
Result<ReaderSelectionConceptRequest> record_reader_concept_evidence(
    const settings::SettingsStore& store, ReaderSelectionConceptRequest request, int64_t now);
Result<clients::LlmRequest> build_reader_concept_request(const ReaderConceptTask& task);
std::string build_reader_concept_prompt(std::string_view text, std::string_view book_title,
                                        const std::optional<std::string>& book_author,
                                        const std::optional<std::string>& chapter_label,
                                        const std::optional<std::string>& local_context,
                                        const std::optional<std::string>& profile_view,
                                        std::optional<std::string_view> locale);
Result<std::string> run_reader_concept_lookup(const clients::LlmClientSet& clients,
                                              const ReaderConceptTask& task);
// The sink gets each piece of text as it arrives; answering false ends the
// call with the text so far.
Result<std::string> stream_reader_concept_lookup(const clients::LlmClientSet& clients,
                                                 const ReaderConceptTask& task,
                                                 const clients::LlmDeltaSink& sink);

// The models the configuration's service offers, through the lister of its
// wire protocol.
Result<std::vector<clients::LlmModelEntry>> list_llm_models_for_config(
    const clients::LlmClientSet& clients, const domain::LlmConfig& config);

}  // namespace bq::ai
