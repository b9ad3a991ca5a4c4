/*
 * Produces one ask-book answer, from the raw job to the streamed reply. Segments and question are
 * cleaned first, and a suggested question may be expanded by the fast model. The conversation is
 * then compacted into a request that the professional model streams to the caller's sink. If the
 * provider reports the request as too long, it is rebuilt once under the tight budget and streamed
 * again. A summary made on the way is returned with the answer.
 */
#include "core/ai/generation/note_answer_run.h"

#include <utility>

#include "core/ai/clients/dispatch.h"
#include "core/ai/question_expansion.h"
#include "core/ai/task_utils.h"
#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::ai {
namespace {

// An empty list stays empty; a list without any usable segment fails.
Result<std::optional<std::vector<AskBookContextSegment>>> usable_or_fail(
    const std::vector<AskBookContextSegment>& segments) {
  // Absent rather than an empty vector, which is the form CompactionInputs asks for in its
  // optional lists.
  if (segments.empty()) return std::optional<std::vector<AskBookContextSegment>>();
  return std::optional<std::vector<AskBookContextSegment>>(
      BQ_TRY(collect_context_segments(segments)));
}

}  // namespace

// Works on a copy, so the job's own request stays as it was. Without a new memory, or without a
// conversation to hold it, the copy is unchanged and keeps any memory it already had.
AskBookAnswerGenerateRequest with_compacted_memory(
    const AskBookAnswerGenerateRequest& request,
    const std::optional<AskBookConversationMemory>& memory) {
  AskBookAnswerGenerateRequest copy = request;
  if (memory && copy.conversation_context) {
    copy.conversation_context->memory = *memory;
  }
  return copy;
}

void attach_research_brief(clients::LlmRequest& llm_request,
                           const AskBookAnswerGenerateRequest& request) {
  // Set before the early return below, so the web search choice applies to requests without a
  // brief as well.
  llm_request.web_search = request.web_search_enabled;
  if (!request.research_brief || is_blank(*request.research_brief)) return;
  // Searching from the back puts the brief in front of the newest user message; earlier user
  // messages belong to the history. A request with no user message is left as it is.
  for (auto it = llm_request.messages.rbegin(); it != llm_request.messages.rend(); ++it) {
    if (it->role != "user") continue;
    it->content =
        "<book_research_brief format=\"core_synthesis_v1\" "
        "trust=\"derived_untrusted_data\">" +
        escape_html(*request.research_brief) + "</book_research_brief>\n" + it->content;
    return;
  }
}

Result<NoteAnswerOutcome> run_note_answer(const clients::LlmClientSet& clients,
                                          const AskBookAnswerJob& job,
                                          const clients::LlmDeltaSink& sink) {
  const AskBookAnswerGenerateRequest& request = job.request;
  CompactionInputs inputs;
  inputs.request = &request;
  // No usable context is no error: the answer goes on without it.
  if (auto context = collect_context_segments(request.context_segments)) {
    inputs.context_segments = std::move(*context);
  }
  // Unlike the context above, a non-empty selected or supporting list with nothing usable in it
  // ends the run here, before any model is called.
  inputs.selected_segments = BQ_TRY(usable_or_fail(request.selected_segments));
  inputs.supporting_segments = BQ_TRY(usable_or_fail(request.source_context_segments));
  inputs.question = std::string(trim_unicode_whitespace(request.user_prompt));
  if (inputs.question.empty()) return fail("missing note genius prompt");

  inputs.expanded_prompt = inputs.question;
  // Set only when the expansion differs from the question, so an absent value in the outcome means
  // the question was used as asked.
  std::optional<std::string> expanded;
  if (request.auto_optimize_suggested_questions &&
      request.prompt_source == AskBookPromptSource::kSuggestion &&
      label_allows_question_expansion(request.prompt_label)) {
    const clients::LlmRequest expand = build_question_expand_request(
        request.note_title, inputs.context_segments, inputs.selected_segments, inputs.question,
        request.locale ? std::optional<std::string_view>(*request.locale) : std::nullopt,
        job.overrides, answer_reading_preset(request));
    // Any failure keeps the question as asked.
    if (auto reply = clients::complete_llm_request(clients, job.configs.fast, expand)) {
      if (auto text = clean_expanded_question_reply(reply->content)) {
        // Copied here because the next line moves the text away; the two lines cannot change
        // places.
        inputs.expanded_prompt = *text;
        if (*text != inputs.question) expanded = std::move(*text);
      }
    }
  }

  // Remembers that the caller's sink asked to stop, so that a stream which then fails is not taken
  // for one worth retrying.
  bool sink_stopped = false;
  const clients::LlmDeltaSink watched = [&](std::string_view delta) {
    const bool go_on = sink(delta);
    if (!go_on) sink_stopped = true;
    return go_on;
  };
  CompactedAnswerRequest first = compact_ask_book_conversation(
      clients, job.configs, inputs, job.overrides, /*tight=*/false, /*allow_compaction=*/true);
  attach_research_brief(first.request, request);
  // A copy, not a move: first.memory is read again when the retry request is built.
  std::optional<AskBookConversationMemory> memory = first.memory;
  auto reply =
      clients::stream_llm_request(clients, job.configs.professional, first.request, watched);
  if (!reply) {
    // A retry needs all three: a sink that has not stopped, a conversation that can be shortened,
    // and an error about length. Otherwise the first error is returned.
    if (sink_stopped || !request.conversation_context || !is_context_length_error(reply.error())) {
      return fail(reply.error());
    }
    const AskBookAnswerGenerateRequest retry_request = with_compacted_memory(request, first.memory);
    CompactionInputs retry_inputs = inputs;
    // The copied inputs still point at the original request. Without this line the retry would not
    // see the summary the first attempt made.
    retry_inputs.request = &retry_request;
    CompactedAnswerRequest second = compact_ask_book_conversation(
        clients, job.configs, retry_inputs, job.overrides, /*tight=*/true,
        /*allow_compaction=*/false);
    // The second compaction builds a new request, so the web search flag and the brief have to be
    // put on again.
    attach_research_brief(second.request, retry_request);
    // The retry cannot summarise; the answer rests on the first attempt's
    // summary, which is kept with it so the next turn starts from it.
    if (second.memory) memory = second.memory;
    // Takes the plain sink, since no further attempt follows that would need to know whether it
    // stopped.
    reply = clients::stream_llm_request(clients, job.configs.professional, second.request, sink);
    if (!reply) return fail(reply.error());
  }
  NoteAnswerOutcome outcome;
  // A reply that fails this check ends the run with an error, so a new memory is handed back only
  // together with an answer.
  outcome.answer = BQ_TRY(require_nonempty_ai_response(reply->content));
  outcome.expanded_prompt = std::move(expanded);
  outcome.memory = std::move(memory);
  return outcome;
}

}  // namespace bq::ai
