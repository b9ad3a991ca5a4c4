#include "app/state/ai_action_stream_event.h"

#include "app/state/change_events.h"

namespace bq::app {

std::function<bool(std::string_view chunk)> stream_delta_callback(AppHandle& app,
                                                                  std::string stream_id) {
  return [&app, stream_id = std::move(stream_id)](std::string_view chunk) {
    AiActionStreamEvent event;
    event.stream_id = stream_id;
    event.phase = "delta";
    event.delta_text = std::string(chunk);
    emit_ai_action_stream(app, event);
    return true;
  };
}

}  // namespace bq::app
