/*
 * Answers a question about a book in one of two ways, chosen by the loaded answer mode. Outside
 * book research it makes a single note answer run and copies the result out. For book research it
 * turns the loaded job into a research request, an optional book and an optional prepared outcome,
 * and hands them to the deep insight run with a callback that writes the answer from a brief. That
 * callback also leaves its full result in a local of the caller, from which the expanded prompt
 * and memory are taken once the run returns. The research outcome is flattened into plain text and
 * numbers for storing.
 */
#include "core/services/ai_generation/ask_book_answer_run.h"

#include <utility>

#include "core/ai/generation/note_answer_run.h"
#include "core/ai/research/deep_insight_answer.h"

namespace bq::services::ai_generation {
namespace {

namespace research = ai::research;

// Takes the enum's JSON form and cuts off its first and last characters, the quotes, so a written
// form of "abc" with its quotes, five characters, gives the three inside. This relies on the enum
// being written as a quoted string; a text under two characters is returned whole.
template <class E>
std::string enum_text(E value) {
  std::string text = json::write(value);
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

research::ResearchRequest research_request(const ai::AskBookAnswerGenerateRequest& request) {
  research::ResearchRequest out;
  out.locale = request.locale;
  out.prompt_preset = request.prompt_preset;
  out.avoid_spoilers = request.spoiler_policy == ai::AskBookSpoilerPolicy::kAvoid;
  out.user_prompt = request.user_prompt;
  out.selected_segments = request.selected_segments;
  out.context_segments = request.context_segments;
  if (request.conversation_context) {
    for (const auto& m : request.conversation_context->messages) {
      out.conversation.push_back({m.role, m.content});
    }
    if (request.conversation_context->memory) {
      out.memory_summary = request.conversation_context->memory->summary;
    }
  }
  return out;
}

// An absent reason compares unequal to the literal, so it falls to the missing thread book just as
// an unknown reason does.
research::ResearchFallbackReason fallback_of(const std::optional<std::string>& reason) {
  return reason == "book_unavailable" ? research::ResearchFallbackReason::kBookUnavailable
                                      : research::ResearchFallbackReason::kThreadBookMissing;
}

}  // namespace

AskBookAnswerResearch stored_answer_research(const research::ResearchOutcome& outcome) {
  AskBookAnswerResearch out;
  out.limitations = outcome.limitations;
  out.tool_call_count = outcome.tool_call_count;
  out.research_round_count = outcome.research_round_count;
  out.status = enum_text(outcome.status);
  if (outcome.fallback_reason) out.fallback_reason = enum_text(*outcome.fallback_reason);
  for (const research::ResearchSource& s : outcome.sources) {
    // The values are matched by position, so their order here must follow the declaration of the
    // stored source.
    out.sources.push_back({s.source_id, s.chapter_label, s.section_index, s.chunk_index, s.href,
                           s.locator_json, s.navigation_target, s.fallback_href,
                           s.fallback_section_index, s.fallback_chunk_index, s.quote,
                           s.content_hash});
  }
  return out;
}

Result<AskBookAnswerOutcome> run_ask_book_answer_research(const ai::clients::LlmClientSet& clients,
                                                          const LoadedAskBookGeneration& loaded,
                                                          const AnswerRunCallbacks& callbacks,
                                                          research::BookTextProvider* provider) {
  AskBookAnswerOutcome outcome;
  if (loaded.answer_mode != AskBookAnswerMode::kBookResearch) {
    auto answer = BQ_TRY(ai::run_note_answer(clients, loaded.job, callbacks.delta));
    outcome.answer_text = std::move(answer.answer);
    outcome.expanded_prompt = std::move(answer.expanded_prompt);
    outcome.memory = std::move(answer.memory);
    outcome.answer_mode = AskBookAnswerMode::kContextOnly;
    return outcome;
  }
  std::optional<research::ResearchBook> book;
  if (loaded.book_target) {
    book = research::ResearchBook{loaded.book_target->book_uuid, loaded.book_target->title,
                                  loaded.book_target->author};
  }
  // A prepared outcome carries just a status of no evidence and a reason, with no sources.
  std::optional<research::ResearchOutcome> prepared;
  if (loaded.prepared_research) {
    research::ResearchOutcome p;
    p.status = research::ResearchStatus::kNoEvidence;
    p.fallback_reason = fallback_of(loaded.prepared_research->fallback_reason);
    prepared = std::move(p);
  }
  // The answer after the research: the ordinary answer run with the brief.
  std::optional<ai::NoteAnswerOutcome> answered;
  const research::AnswerStream stream =
      [&](const std::optional<std::string>& brief,
          const ai::clients::LlmDeltaSink& sink) -> Result<std::string> {
    // The loaded job is const and shared by reference, so the brief is set on a copy.
    ai::AskBookAnswerJob job = loaded.job;
    job.request.research_brief = brief;
    // Kept outside the callback because the callback can return only the text.
    answered = BQ_TRY(ai::run_note_answer(clients, job, sink));
    return answered->answer;
  };
  const research::DeepInsightCallbacks deep{callbacks.progress, callbacks.delta, callbacks.stop};
  research::DeepInsightAnswer answer = BQ_TRY(research::run_deep_insight_answer(
      clients, loaded.job.configs.professional, research_request(loaded.job.request),
      /*book_research=*/true, book, prepared, provider, deep, stream));
  outcome.answer_text = std::move(answer.text);
  // Empty when the run returned without calling the stream; the prompt and memory then keep their
  // defaults.
  if (answered) {
    outcome.expanded_prompt = answered->expanded_prompt;
    outcome.memory = answered->memory;
  }
  if (answer.research) outcome.research = stored_answer_research(*answer.research);
  // Taken from what the run reports, not from the mode asked for, so a research request can end as
  // context only.
  outcome.answer_mode =
      answer.book_research ? AskBookAnswerMode::kBookResearch : AskBookAnswerMode::kContextOnly;
  return outcome;
}

}  // namespace bq::services::ai_generation
