/*
 * Answers a catalog request on the blocking pool in two steps: the settings are resolved to a
 * context of its own, then the fetch works from that context alone. A bad argument is refused
 * before anything is queued.
 */
#include "app/commands/blocking_reply.h"
#include "app/runtime/runtime.h"
#include "app/tts/tts_provider_commands.h"
#include "app/tts/tts_settings_lock.h"
#include "core/services/tts/clients/tts_catalog_fetch.h"

namespace bq::app::commands {

void list_tts_catalog_command(AppHandle& app, InvokeRequest request) {
  auto catalog_request = take_arg<tts::TtsCatalogRequest>(request, "request");
  if (!catalog_request) return reply_error(request, catalog_request.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [catalog_request = std::move(*catalog_request)](
          AppHandle& a, const InvokeRequest& r) -> Result<tts::TtsCatalog> {
        const tts::TtsCatalogContext context =
            BQ_TRY(read_tts_settings_locked(a, r, [&](const settings::SettingsStore& store) {
              return tts::resolve_tts_catalog_config(store, catalog_request);
            }));
        // The settings read has returned by now, so a slow service keeps no settings reader
        // waiting. The callback lets the client ask whether the runtime is stopping.
        return tts::fetch_tts_catalog(context, tts::new_tts_http_client([] {
                                        return runtime::Runtime::shared().stopping();
                                      }));
      });
}

}  // namespace bq::app::commands
