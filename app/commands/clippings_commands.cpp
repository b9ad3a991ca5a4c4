/*
 * Answers the clippings commands in two stages. The arguments are checked first and a bad one is
 * refused at once; the file and database work then runs on the blocking pool, which sends the
 * reply. Preview and apply each read the file again from its path, so an apply works on what the
 * file holds at that moment and not on the earlier preview. Only apply opens the search index and
 * publishes changes.
 */
#include "app/commands/clippings_commands.h"

#include <string>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/blocking_reply.h"
#include "app/commands/library_command.h"
#include "core/services/clippings/clippings_files.h"
#include "core/services/clippings/kindle_import.h"
#include "core/services/clippings/kindle_matching.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::app::commands {

namespace {

using clippings::KindleClippingsApplyDecision;

// Everything that can fail without the library connection (reading the file, opening the index,
// finding the state) comes first, so the lock is held for the import alone.
Result<clippings::KindleClippingsApplyResult> apply_body(
    AppHandle& app, const InvokeRequest& request, const std::string& raw_path,
    const std::vector<KindleClippingsApplyDecision>& decisions) {
  const std::string text = BQ_TRY(clippings::read_kindle_clippings_file(raw_path));
  const int64_t now = command_now();
  auto adapter = BQ_TRY(take_state<services::search::LazySearchAdapter>(app, request, "search"));
  auto index = BQ_TRY(adapter->get_or_open_search_index());
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  // Filled inside the locked block and unwrapped after it, so even a failed import has released
  // the connection before its error is returned.
  std::optional<Result<clippings::KindleImportOutcome>> outcome;
  {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    outcome.emplace(
        clippings::run_kindle_clippings_import(*guard, *index, raw_path, text, now, decisions));
  }
  auto imported = BQ_TRY(std::move(*outcome));
  // An import that altered nothing sends neither a sync intent nor a notice. The changes are moved
  // out here; the result is a separate member and stays intact for the return.
  if (!change_batch_is_empty(imported.changes)) {
    detail::send_sync_intent(app);
    publish_app_changes(app, std::move(imported.changes));
  }
  return std::move(imported.result);
}

}  // namespace

void archive_kindle_clippings_txt(AppHandle& app, InvokeRequest request) {
  auto source = take_path_arg<std::string>(request, "sourcePath");
  if (!source) return reply_error(request, source.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [source = *source](AppHandle& a,
                         const InvokeRequest&) -> Result<clippings::KindleClippingsArchive> {
        const auto app_dir = a.app_data_dir();
        if (app_dir.empty()) return fail(app_data_dir_missing());
        return clippings::archive_kindle_clippings_file(app_dir, source, command_now());
      });
}

void preview_kindle_clippings_import(AppHandle& app, InvokeRequest request) {
  auto raw_path = take_path_arg<std::string>(request, "rawPath");
  if (!raw_path) return reply_error(request, raw_path.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [raw_path = *raw_path](AppHandle& a,
                             const InvokeRequest& r) -> Result<clippings::KindleClippingsPreview> {
        const std::string text = BQ_TRY(clippings::read_kindle_clippings_file(raw_path));
        auto state = BQ_TRY(take_state<AppState>(a, r, "state"));
        auto guard = BQ_TRY(lock_connection(state->main_db));
        return clippings::build_kindle_clippings_preview(*guard, raw_path, text);
      });
}

void apply_kindle_clippings_import(AppHandle& app, InvokeRequest request) {
  auto raw_path = take_path_arg<std::string>(request, "rawPath");
  if (!raw_path) return reply_error(request, raw_path.error());
  // Both arguments must be taken before the request is moved into the pool call, since an error
  // reply still needs it.
  auto decisions = take_arg<std::vector<KindleClippingsApplyDecision>>(request, "decisions");
  if (!decisions) return reply_error(request, decisions.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [raw_path = *raw_path, decisions = std::move(*decisions)](
          AppHandle& a, const InvokeRequest& r) { return apply_body(a, r, raw_path, decisions); });
}

}  // namespace bq::app::commands
