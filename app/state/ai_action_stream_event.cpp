/*
 * Wraps one streamed text chunk in a "delta" event, copying both views into owned strings, and
 * hands it to emit_ai_action_stream.
 */
#include "app/state/ai_action_stream_event.h"

#include "app/state/change_events.h"

namespace bq::app {

void emit_ai_stream_delta(AppHandle& app, std::string_view stream_id, std::string_view chunk) {
  AiActionStreamEvent event;
  event.stream_id = std::string(stream_id);
  event.phase = "delta";
  event.delta_text = std::string(chunk);
  emit_ai_action_stream(app, event);
}

}  // namespace bq::app
