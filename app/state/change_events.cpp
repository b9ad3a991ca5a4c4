/*
 * Turns a change batch into one event for the front end. `publish_app_changes` first decides
 * whether covers need a refresh and then passes the batch on; an empty batch ends there, any other
 * is written as JSON text and parsed back into the ordered value that `emit_ordered` takes.
 */
#include "app/state/change_events.h"

#include "core/utils/log.h"

namespace bq::app {

// The members are listed by hand. A list or flag added to the batch must be added here too, or a
// batch carrying only that change counts as empty and is never published.
bool change_batch_is_empty(const domain::CoreDomainChangeBatch& b) {
  return b.library_book_uuids.empty() && b.notes.empty() && b.bookmark_book_uuids.empty() &&
         b.highlight_book_uuids.empty() && b.search_index_book_uuids.empty() &&
         b.reading_position_book_uuids.empty() && b.reading_statistics_book_uuids.empty() &&
         b.reader_theme_book_uuids.empty() && b.translation_book_uuids.empty() &&
         b.tts_book_uuids.empty() && b.ask_book_threads.empty() && b.settings.empty() &&
         b.font_uuids.empty() && b.device_uuids.empty() && !b.library_structure_changed &&
         !b.reading_home_changed && !b.account_changed && !b.ai_profile_changed;
}

void publish_core_domain_changes(AppHandle& app, domain::CoreDomainChangeBatch batch) {
  if (change_batch_is_empty(batch)) return;
  const std::string text = "{\"changes\":" + json::write(batch) + "}";
  auto payload = json::parse_ordered(text);
  if (!payload) {
    log::error("failed to publish Core domain changes: {}", payload.error().display());
    return;
  }
  app.emit_ordered(kCoreDomainChangesEvent, *payload);
}

void spawn_generated_cover_refresh(AppHandle& app) {
  auto refresh = app.try_state<GeneratedCoverRefresh>();
  // The second test covers a registered refresh with an empty function, which would throw when
  // called.
  if (refresh && refresh->start) refresh->start(app);
}

void publish_app_changes(AppHandle& app, domain::CoreDomainChangeBatch batch) {
  if (!batch.library_book_uuids.empty() || batch.library_structure_changed) {
    spawn_generated_cover_refresh(app);
  }
  // Moved only now, because the condition above still reads the batch.
  publish_core_domain_changes(app, std::move(batch));
}

namespace detail {
void emit_json_text(AppHandle& app, const char* event, const std::string& json_text) {
  auto payload = json::parse_ordered(json_text);
  if (!payload) return;
  app.emit_ordered(event, *payload);
}
}  // namespace detail

}  // namespace bq::app
