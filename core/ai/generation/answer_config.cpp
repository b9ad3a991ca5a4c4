/*
 * Turns an answer request into a job: checks the feature's model settings, refuses web search
 * where the provider setup doesn't offer it, then fills in the request's locale and profile view
 * and adds the prompt overrides.
 */
#include "core/ai/generation/answer_config.h"

#include <utility>

#include "core/ai/clients/endpoint_catalogue.h"
#include "core/ai/task_utils.h"
#include "core/library/profile/profile_context.h"

namespace bq::ai {

Result<AskBookAnswerJob> resolve_ask_book_answer_config(const settings::SettingsStore& store,
                                                        AskBookAnswerGenerateRequest request,
                                                        int64_t now,
                                                        const LlmTransportRules& rules) {
  LlmTierConfigs configs = resolve_ai_feature_config(store, "ask_book_support", "ask_book_answer");
  BQ_CHECK(validate_llm_config(configs.professional, true, rules));
  BQ_CHECK(validate_llm_config(configs.fast, false, rules));
  if (request.web_search_enabled) {
    // An unset mode counts as custom. Other modes are refused outright, and a custom one is
    // refused when its endpoint profile has no web search.
    const bool custom = configs.professional.provider_mode.value_or(
                            domain::LlmProviderMode::Custom) == domain::LlmProviderMode::Custom;
    if (!custom || clients::resolve_llm_endpoint_profile(configs.professional).web_search_mode ==
                       clients::LlmWebSearchMode::kNone) {
      return fail(std::string(kWebSearchUnsupported));
    }
  }
  // The locale comes first, since the profile view below is built with it; that view replaces
  // whatever the request carried.
  apply_prompt_locale(store, request.locale);
  request.user_profile_view = BQ_TRY(library::profile::build_profile_prompt_context(
      store.db, library::profile::ProfileUsage::kNoteAnswering, now, request.locale));
  AskBookAnswerJob job;
  job.configs = resolve_ai_feature_config(store, "ask_book_support", "ask_book_answer");
  job.overrides = load_prompt_overrides(store.db);
  job.request = std::move(request);
  return job;
}

}  // namespace bq::ai
