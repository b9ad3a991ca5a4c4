#include <optional>
#include <utility>

#include "app/commands/import_commands.h"
#include "app/app_dir.h"
#include "app/commands/index_commands.h"
#include "app/commands/library_command.h"
#include "app/ipc/command_frame.h"
#include "app/state/app_state.h"
#include "core/services/book_index/search_maintenance.h"
#include "core/services/search/lazy_search_adapter.h"

namespace bq::app::commands {

namespace {

using book_index::SearchIndexMaintenanceReport;
using MaintenancePass = Result<SearchIndexMaintenanceReport> (*)(books::BookImportRuntimeState&,
                                                                 db::Connection&,
                                                                 search::SearchIndexHandle&,
                                                                 std::string_view, int64_t);

struct PassOutcome {
  SearchIndexMaintenanceReport report;
  std::vector<ActivityJob> activity;
};

// Runs `pass` on the main library connection; with `with_activity` the
// activity list is read under the same lock.
Result<PassOutcome> run_maintenance_pass(AppHandle& app, InvokeRequest& request,
                                         MaintenancePass pass, bool with_activity) {
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  auto adapter = BQ_TRY(take_state<services::search::LazySearchAdapter>(app, request, "search"));
  auto index = BQ_TRY(adapter->get_or_open_search_index());
  const std::filesystem::path& dir = app.app_data_dir();
  if (dir.empty()) return fail(app_data_dir_missing());
  const int64_t now = command_now();
  auto signal = book_import_runtime(app);
  auto guard = BQ_TRY(lock_connection(state->main_db));
  PassOutcome outcome;
  outcome.report = BQ_TRY(pass(*signal, *guard, *index, dir.string(), now));
  if (with_activity) {
    auto activity = build_activity_job_list(*guard);
    if (!activity) {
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
  reply_value(request, outcome->report.books_scheduled);
}

void rebuild_search_indexes(AppHandle& app, InvokeRequest request) {
  auto outcome = run_maintenance_pass(app, request, &book_index::reset_search_index, true);
  if (!outcome) return reply_error(request, outcome.error());
  emit_book_import_queue_changed(app, std::move(outcome->activity), {}, {},
                                 domain::new_change_batch());
  start_book_index_worker(app, outcome->report.worker_action);
  reply_null(request);
}

}  // namespace bq::app::commands
