#include <mutex>

#include "app/app_dir.h"
#include "app/commands/import_commands.h"
#include "app/commands/index_commands.h"
#include "app/covers/cover_services.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "core/services/books/drain.h"
#include "core/services/online_library/catalog_import.h"
#include "core/utils/log.h"

namespace bq::app::commands {

namespace {

std::mutex runtime_state_mutex;

void drain_book_import_queue(AppHandle& app) {
  // Generated covers wait until the books of this pass are stored.
  const covers::GeneratedCoverHold covers_wait(app);
  auto runtime = book_import_runtime(app);
  const std::filesystem::path& dir = app.app_data_dir();
  auto outcome = [&]() -> Result<books::ImportDrainResult> {
    if (dir.empty()) return fail(app_data_dir_missing());
    auto conn = BQ_TRY(books::open_database_connection(dir / kDatabaseFileName));
    const int64_t now = books::drain_clock_now();
    books::ImportDrainContext context;
    context.publish = [&app](db::Connection& c, const std::vector<std::string>& completed,
                             const std::vector<std::string>& indexed,
                             domain::CoreDomainChangeBatch batch) {
      return publish_book_import_queue_changed(c, &app, completed, indexed, std::move(batch));
    };
    // Held by value: a metadata read ahead beside the drain polls it, and may
    // still be running when the drain returns.
    context.stop_requested = [runtime] { return books::queue_stop_requested(*runtime); };
    if (auto services = covers::cover_services(app); services && services->renderer) {
      context.cover_renderer = services->renderer.get();
    }
    context.run_beside = [](std::function<void()> work) {
      runtime::Runtime::shared().post_blocking(std::move(work), [](std::optional<std::string>) {});
    };
    context.extracted_texts = &runtime->extracted_texts;
    auto drained = books::run_import_drain(*runtime, conn, context, now);
    if (drained && drained->failed_count > 0) {
      // A catalogue download that failed to import is no book: its file and
      // the entry's record go, and the entry offers the download again.
      if (auto st = online_library::discard_failed_catalog_downloads(conn, dir); !st) {
        log::error("Failed catalogue downloads were not removed: {}", st.error().display());
      }
    }
    // Downloaded books come in without their drawn covers; these are drawn
    // once the books are readable and no more are being fetched or stored.
    if (drained && !drained->completed_book_uuids.empty()) spawn_generated_cover_refresh(app);
    // The queue has settled for now: what is held back goes out at once.
    if (auto st = flush_book_import_queue_changed(conn, app); !st) {
      log::error("Book import queue event failed: {}", st.error().display());
    }
    return drained;
  }();
  if (!outcome) {
    log::error("Book import queue drain failed: {}", outcome.error().display());
    start_book_index_worker(app, books::QueueWake::Spawn);
    return;
  }
  start_book_index_worker(app, outcome->index_worker_request);
}

}  // namespace

std::shared_ptr<books::BookImportRuntimeState> book_import_runtime(AppHandle& app) {
  std::lock_guard lock(runtime_state_mutex);
  if (auto state = app.try_state<books::BookImportRuntimeState>()) return state;
  auto state = std::make_shared<books::BookImportRuntimeState>();
  if (auto app_state = app.try_state<AppState>()) {
    state->reading_sessions = &app_state->reading_sessions;
    state->other_process_at_start = app_state->other_process_at_start;
  }
  app.manage(state);
  // The drain and the index worker end between two jobs when the program
  // shuts down.
  runtime::Runtime::shared().add_stop_hook(
      [weak = std::weak_ptr<books::BookImportRuntimeState>(state)] {
        if (auto live = weak.lock()) books::request_queue_stop(*live);
      });
  return state;
}

void spawn_app_task(AppHandle& app, void (*body)(AppHandle&), const char* failure_label) {
  runtime::Runtime::shared().spawn_blocking<bool>(
      [&app, body] {
        body(app);
        return true;
      },
      [failure_label](Result<bool> done) {
        if (!done) log::error("{}: {}", failure_label, done.error().display());
      });
}

void schedule_book_import_drain(AppHandle& app, books::QueueWake wake) {
  if (wake != books::QueueWake::Spawn) return;
  spawn_app_task(app, drain_book_import_queue, "Book import queue drain failed");
}

}  // namespace bq::app::commands
