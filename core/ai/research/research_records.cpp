#include "core/ai/research/research_records.h"

#include <fmt/format.h>

#include "core/json/text_format.h"

namespace bq::ai::research {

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
  return "";
}

std::string write_research_progress(const ResearchProgress& p) {
  std::string out = "{\"answer_mode\":";
  json::append_json_string(out, p.answer_mode ? "book_research" : "context_only");
  out += ",\"phase\":" + json::write(p.phase);
  out += ",\"message_key\":";
  json::append_json_string(out, p.message_key);
  out += fmt::format(",\"round\":{},\"tool_call_count\":{},\"evidence_count\":{}", p.round,
                     p.tool_call_count, p.evidence_count);
  if (p.fallback_reason) out += ",\"fallback_reason\":" + json::write(*p.fallback_reason);
  out += p.can_stop ? ",\"can_stop\":true}" : ",\"can_stop\":false}";
  return out;
}

}  // namespace bq::ai::research
