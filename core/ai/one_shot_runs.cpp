// The model calls of the one-shot tasks and the model list, apart from
// their preparation, so that building a prompt needs no client.
#include "core/ai/clients/dispatch.h"
#include "core/ai/clients/model_listing.h"
#include "core/ai/one_shot_tasks.h"

namespace bq::ai {

Result<std::string> run_note_title_suggestion(const clients::LlmClientSet& clients,
                                              const NoteTitleTask& task) {
  // Building the title request has no failing path, so an early return here can only come from the
  // model call. The cleaning step below can still fail, when the reply holds nothing but quotes
  // and white space.
  const clients::LlmReply reply =
      BQ_TRY(clients::complete_llm_request(clients, task.config, build_note_title_request(task)));
  return clean_note_title_reply(reply.content);
}

Result<std::string> run_reader_concept_lookup(const clients::LlmClientSet& clients,
                                              const ReaderConceptTask& task) {
  // A blank selection or book title fails here, before any client is called.
  const clients::LlmRequest request = BQ_TRY(build_reader_concept_request(task));
  const clients::LlmReply reply =
      BQ_TRY(clients::complete_llm_request(clients, task.config, request));
  return require_nonempty_ai_response(reply.content);
}

Result<std::string> stream_reader_concept_lookup(const clients::LlmClientSet& clients,
                                                 const ReaderConceptTask& task,
                                                 const clients::LlmDeltaSink& sink) {
  const clients::LlmRequest request = BQ_TRY(build_reader_concept_request(task));
  // The sink sees the pieces as they arrive, while the returned string is made from the whole
  // reply and trimmed. Joined pieces can therefore differ from the result in white space at the
  // ends.
  const clients::LlmReply reply =
      BQ_TRY(clients::stream_llm_request(clients, task.config, request, sink));
  return require_nonempty_ai_response(reply.content);
}

Result<std::vector<clients::LlmModelEntry>> list_llm_models_for_config(
    const clients::LlmClientSet& clients, const domain::LlmConfig& config) {
  return clients::llm_model_lister_for(clients, config)->list_models(config);
}

}  // namespace bq::ai
