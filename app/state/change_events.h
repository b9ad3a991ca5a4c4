// The two events of the library: the change notice that follows local
// changes, and the AI stream event.
#pragma once

#include <functional>
#include <string>

#include "app/ipc/app_handle.h"
#include "core/domain/change_batch.h"
#include "core/json/record.h"

namespace bq::app {

inline constexpr const char* kCoreDomainChangesEvent = "brindlequay:core-domain-changes";
inline constexpr const char* kAiActionStreamEvent = "ai_action_stream";

// True when every list is empty and every flag unset; `change_id` does not
// count.
bool change_batch_is_empty(const domain::CoreDomainChangeBatch& batch);

// Emits {"changes": batch} to every window unless the batch is empty. A
// failure is logged, never reported.
void publish_core_domain_changes(AppHandle& app, domain::CoreDomainChangeBatch batch);

// Starts the generated-cover refresh after library changes. The cover
// feature registers it among the managed states at set-up; without it no
// refresh runs.
struct GeneratedCoverRefresh {
  std::function<void(AppHandle& app)> start;
};
void spawn_generated_cover_refresh(AppHandle& app);

// After a write, with the library lock released: starts the cover refresh
// when the batch names library books or a structure change, then publishes.
void publish_app_changes(AppHandle& app, domain::CoreDomainChangeBatch batch);

namespace detail {
void emit_json_text(AppHandle& app, const char* event, const std::string& json_text);
}

// Emits `ai_action_stream` with the record's JSON; failures are dropped.
template <class Payload>
void emit_ai_action_stream(AppHandle& app, const Payload& payload) {
  detail::emit_json_text(app, kAiActionStreamEvent, json::write(payload));
}

}  // namespace bq::app
