/*
 * Passes streamed answer text on to the front end and tells the model client, through the returned
 * bool, whether to go on. Shutdown is tested before a stop request, so a piece that meets both
 * sets only shutdown_.
 */
#include "app/commands/ai_answer_stream_callbacks.h"

#include "app/runtime/runtime.h"
#include "app/state/change_events.h"

namespace bq::app::commands {

bool AnswerStreamCallbacks::emit_ai_stream_delta(std::string_view piece) {
  if (runtime::Runtime::shared().stopping()) {
    shutdown_ = true;
    return false;
  }
  if (ai_generation_stop_requested(state_.ai_generation_stops, generation_uuid_)) {
    stopped_ = true;
    return false;
  }
  // An empty piece is the client asking whether the answer is still wanted.
  if (piece.empty()) return true;
  text_ += piece;
  ::bq::app::emit_ai_stream_delta(app_, stream_id_, piece);
  // A stop that arrives while the piece is emitted ends the stream here, with the piece kept and
  // stopped_ not set.
  return !ai_generation_stop_requested(state_.ai_generation_stops, generation_uuid_);
}

bool AnswerStreamCallbacks::ai_stream_stop_requested() {
  return ai_generation_stop_requested(state_.ai_generation_stops, generation_uuid_);
}

void AnswerStreamCallbacks::emit_ai_research_progress(const AiResearchProgress& progress) {
  AiActionStreamEvent event;
  event.stream_id = stream_id_;
  event.phase = "research_progress";
  event.answer_mode = progress.answer_mode;
  event.research_progress = progress;
  emit_ai_action_stream(app_, event);
}

}  // namespace bq::app::commands
