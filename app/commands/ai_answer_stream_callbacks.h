// The callbacks a stream worker hands to the answer code: each piece of
// text becomes a "delta" event and grows the answer buffer, the stop check
// reads the stop registry anew, and book-research progress becomes a
// "research_progress" event. A stopping program ends the stream at its next
// piece, like a stop does, and says so in `shutdown`.
#pragma once

#include <string>
#include <string_view>

#include "app/ipc/app_handle.h"
#include "app/state/ai_action_stream_event.h"
#include "app/state/app_state.h"
#include "core/services/ai_generation/generation_status.h"

namespace bq::app::commands {

// The application's stop registry as the generation store sees it.
class AppStopRegistry : public services::ai_generation::GenerationStopRegistry {
 public:
  explicit AppStopRegistry(StringSetLock& registry) : registry_(registry) {}
  void request(std::string_view id) override { request_ai_generation_stop(registry_, id); }
  bool requested(std::string_view id) override {
    return ai_generation_stop_requested(registry_, id);
  }
  void clear(std::string_view id) override { clear_ai_generation_stop(registry_, id); }

 private:
  StringSetLock& registry_;
};

class AnswerStreamCallbacks {
 public:
  AnswerStreamCallbacks(AppHandle& app, AppState& state, std::string generation_uuid,
                        std::string stream_id, std::string seed_text)
      : app_(app),
        state_(state),
        generation_uuid_(std::move(generation_uuid)),
        stream_id_(std::move(stream_id)),
        text_(std::move(seed_text)) {}

  // True: go on streaming.
  bool emit_ai_stream_delta(std::string_view piece);
  bool ai_stream_stop_requested();
  void emit_ai_research_progress(const AiResearchProgress& progress);

  const std::string& text() const { return text_; }
  // A stop was noticed before a piece was taken.
  bool stopped() const { return stopped_; }
  // The program began to shut down while the answer streamed.
  bool shutdown() const { return shutdown_; }

 private:
  AppHandle& app_;
  AppState& state_;
  std::string generation_uuid_;
  std::string stream_id_;
  std::string text_;
  bool stopped_ = false;
  bool shutdown_ = false;
};

}  // namespace bq::app::commands
