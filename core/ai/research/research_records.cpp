/*
 * Settles two choices for a research run: which reading preset applies to a request, and which
 * message key stands for a progress phase.
 */
#include "core/ai/research/research_records.h"

#include <fmt/format.h>

#include "core/json/text_format.h"

namespace bq::ai::research {

// An explicit preset wins over the flag: with prompt_preset set to Humanities and avoid_spoilers
// true the result is Humanities, so the opening message carries no answer_boundary.
domain::ReadingPromptPreset effective_reading_preset(const ResearchRequest& request) {
  if (request.prompt_preset) return *request.prompt_preset;
  if (request.avoid_spoilers) return domain::prompt_preset::SpoilerFree{};
  return domain::prompt_preset::Humanities{};
}

std::string_view research_phase_message_key(ResearchPhase phase) {
  switch (phase) {
    case ResearchPhase::kPreparing:
      return "reader.ask_book.deep_insight.progress.preparing";
    case ResearchPhase::kReadingOutline:
      return "reader.ask_book.deep_insight.progress.reading_outline";
    case ResearchPhase::kSearchingText:
      return "reader.ask_book.deep_insight.progress.searching_text";
    case ResearchPhase::kReadingPassage:
      return "reader.ask_book.deep_insight.progress.reading_passage";
    case ResearchPhase::kFinalizing:
      return "reader.ask_book.deep_insight.progress.finalizing";
    case ResearchPhase::kContextFallback:
      return "reader.ask_book.deep_insight.progress.context_fallback";
    case ResearchPhase::kFinalStreaming:
      return "reader.ask_book.deep_insight.progress.final_streaming";
    case ResearchPhase::kCompleted:
      return "reader.ask_book.deep_insight.progress.completed";
    case ResearchPhase::kStopped:
      return "reader.ask_book.deep_insight.progress.stopped";
    case ResearchPhase::kFailed:
      return "reader.ask_book.deep_insight.progress.failed";
  }
  // Reached by a value outside the listed enumerators, such as a cast integer. Having no default
  // case lets compilers warn when a new phase has no key.
  return "";
}

}  // namespace bq::ai::research
