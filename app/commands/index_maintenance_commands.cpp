/*
 * Runs the index maintenance that a command, or a search that met a damaged index, asks for. Both
 * passes go through one helper, which opens the index, locks the main connection and runs the
 * pass. The lock ends with the helper, so the event, the worker start and the reply come after it.
 * The books themselves are indexed later, by the worker that the report's `worker_action` may ask
 * for.
 */
#include <optional>
#include <utility>

#include "app/app_dir.h"
#include "app/commands/import_commands.h"
#include "app/commands/index_commands.h"
#include "app/commands/library_command.h"
#include "app/ipc/command_frame.h"
#include "app/state/app_state.h"
#include "core/search/search_index_store.h"
#include "core/services/book_index/search_maintenance.h"
#include "core/services/search/lazy_search_adapter.h"
#include "core/utils/log.h"

namespace bq::app::commands {

namespace {

using book_index::SearchIndexMaintenanceReport;
using MaintenancePass = Result<SearchIndexMaintenanceReport> (*)(books::BookImportRuntimeState&,
                                                                 db::Connection&,
                                                                 search::SearchIndexHandle&,
                                                                 std::string_view, int64_t);

struct PassOutcome {
  SearchIndexMaintenanceReport report;
  // Stays empty unless the caller asked for the activity list.
  std::vector<ActivityJob> activity;
};

// Runs `pass` on the main library connection; with `with_activity` the
// activity list is read under the same lock.
Result<PassOutcome> run_maintenance_pass(AppHandle& app, const InvokeRequest& request,
                                         MaintenancePass pass, bool with_activity) {
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  auto adapter = BQ_TRY(take_state<services::search::LazySearchAdapter>(app, request, "search"));
  auto index = BQ_TRY(adapter->get_or_open_search_index());
  const std::filesystem::path& dir = app.app_data_dir();
  if (dir.empty()) return fail(app_data_dir_missing());
  const int64_t now = command_now();
  auto signal = book_import_runtime(app);
  // Locked only now, so that opening the index does not hold up other users of the connection.
  auto guard = BQ_TRY(lock_connection(state->main_db));
  PassOutcome outcome;
  outcome.report = BQ_TRY(pass(*signal, *guard, *index, dir.string(), now));
  if (with_activity) {
    auto activity = build_activity_job_list(*guard);
    if (!activity) {
      // The pass has already marked a worker start as scheduled, and this error keeps the caller
      // from starting it. Left marked, it would block the next request from starting a worker.
      if (outcome.report.worker_action == books::QueueWake::Spawn) {
        books::cancel_index_request(*signal);
      }
      return fail(std::move(activity).error());
    }
    outcome.activity = std::move(*activity);
  }
  return outcome;
}

}  // namespace

void complete_missing_full_text_indexes(AppHandle& app, InvokeRequest request) {
  auto outcome =
      run_maintenance_pass(app, request, &book_index::schedule_missing_search_indexing, false);
  if (!outcome) return reply_error(request, outcome.error());
  start_book_index_worker(app, outcome->report.worker_action);
  // The count of books queued, not of books indexed: with two books of which one lost its
  // documents, the reply is 1, and 0 once the worker is done.
  reply_value(request, outcome->report.books_scheduled);
}

namespace {

// The index emptied and every book scheduled, the Activity list told and the
// index worker started.
Status reset_and_reindex(AppHandle& app, const InvokeRequest& request) {
  auto outcome = BQ_TRY(run_maintenance_pass(app, request, &book_index::reset_search_index, true));
  // Sent before the worker starts, so that the list read under the pass's lock is not announced
  // after the worker's own progress.
  emit_book_import_queue_changed(app, std::move(outcome.activity), {}, {},
                                 domain::new_change_batch());
  start_book_index_worker(app, outcome.report.worker_action);
  return {};
}

}  // namespace

void rebuild_search_indexes(AppHandle& app, InvokeRequest request) {
  if (auto done = reset_and_reindex(app, request); !done) return reply_error(request, done.error());
  reply_null(request);
}

// Uses `request` only to look up the states and sends no reply, on success or failure; answering
// it stays with the caller.
bool heal_damaged_search_index(AppHandle& app, const InvokeRequest& request, const Error& error) {
  if (!search::is_index_damaged_error(error)) return false;
  log::warn("Search index is damaged, built again: {}", error.display());
  if (auto done = reset_and_reindex(app, request); !done) {
    log::warn("Search index could not be built again: {}", done.error().display());
    return false;
  }
  return true;
}

}  // namespace bq::app::commands
