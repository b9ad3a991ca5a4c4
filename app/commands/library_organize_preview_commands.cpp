/*
 * Turns a plain-language request into a preview of library changes. The arguments are read first,
 * and the rest runs on the blocking pool: the library is prepared under the main connection lock,
 * then the model's tool loop runs without it and emits each progress event as JSON.
 */
#include "app/commands/library_organize_preview_commands.h"

#include "app/commands/blocking_reply.h"
#include "app/commands/library_command.h"
#include "app/runtime/runtime.h"
#include "app/state/change_events.h"
#include "core/ai/clients/llm_records.h"
#include "core/services/library_organize/library_organize_agent.h"
#include "core/services/library_organize/library_organize_preparation.h"

namespace bq::app::commands {

void preview_library_organization(AppHandle& app, InvokeRequest request) {
  auto organize = take_arg<library_organize::LibraryOrganizeRequest>(request, "request");
  if (!organize) return reply_error(request, organize.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [organize = std::move(*organize)](AppHandle& a, const InvokeRequest& r)
          -> Result<library_organize::LibraryOrganizePreview> {
        auto state = BQ_TRY(take_state<AppState>(a, r, "state"));
        // Called on the spot so that the guard dies with the lambda. Held any longer, it would
        // make other users of the main connection wait for the model run. A failed BQ_TRY in here
        // leaves just the lambda, hence the check that follows.
        auto prepared = [&]() -> Result<library_organize::PreparedLibraryOrganization> {
          auto guard = BQ_TRY(lock_connection(state->main_db));
          return library_organize::prepare_library_organization(
              settings::SettingsStore{*guard, *state->secrets}, organize);
        }();
        if (!prepared) return tl::unexpected<Error>(prepared.error());
        // The run works without the lock, on its own copy of the library.
        const auto clients =
            ai::clients::build_llm_client_set([] { return runtime::Runtime::shared().stopping(); });
        return library_organize::run_library_organize_tool_loop(
            clients, *prepared, [&a](const library_organize::LibraryOrganizeProgress& event) {
              app::detail::emit_json_text(a, kLibraryOrganizeProgressEvent, json::write(event));
            });
      });
}

}  // namespace bq::app::commands
