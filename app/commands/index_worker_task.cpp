#include <malloc.h>

#include <mutex>
#include <utility>

#include "app/app_dir.h"
#include "app/commands/import_commands.h"
#include "app/commands/index_commands.h"
#include "app/ipc/command_frame.h"
#include "app/runtime/runtime.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/services/book_index/index_worker.h"
#include "core/services/book_index/search_maintenance.h"
#include "core/services/book_index/startup_maintenance.h"
#include "core/services/books/default_cover_holds.h"
#include "core/services/books/drain.h"
#include "core/services/search/lazy_search_adapter.h"
#include "core/utils/log.h"

namespace bq::app::commands {

namespace {

// Imports held for a default-cover picture go back to the queue once the
// picture is on disk.
const book_index::DefaultCoverRequeue release_held_imports =
    [](db::Connection& conn, const std::optional<std::string>& dir, int64_t now) -> Status {
  BQ_TRY(books::requeue_default_cover_pending_imports(conn, dir, now));
  return {};
};

std::mutex maintenance_state_mutex;

Result<std::shared_ptr<search::SearchIndexHandle>> open_shared_index(AppHandle& app) {
  auto adapter = app.try_state<services::search::LazySearchAdapter>();
  if (!adapter) return fail("search index adapter is not available");
  return adapter->get_or_open_search_index();
}

void clear_started_flag(StartupSearchMaintenanceState& state) {
  auto guard = state.started.lock();
  if (!guard.poisoned()) *guard = false;
}

void mark_run_finished(StartupSearchMaintenanceState& state) {
  {
    std::lock_guard lock(state.run_mutex);
    state.running = false;
  }
  state.run_done.notify_all();
}

}  // namespace

void StartupSearchMaintenanceState::wait_until_idle() {
  std::unique_lock lock(run_mutex);
  run_done.wait(lock, [this] { return !running; });
}

std::shared_ptr<StartupSearchMaintenanceState> startup_search_maintenance_state(AppHandle& app) {
  std::lock_guard lock(maintenance_state_mutex);
  if (auto state = app.try_state<StartupSearchMaintenanceState>()) return state;
  auto state = std::make_shared<StartupSearchMaintenanceState>();
  app.manage(state);
  return state;
}

void book_index_worker_task(AppHandle& app) {
  auto signal = book_import_runtime(app);
  bool began = false;
  auto run = [&]() -> Status {
    auto index = BQ_TRY(open_shared_index(app));
    const std::filesystem::path& dir = app.app_data_dir();
    if (dir.empty()) return fail(app_data_dir_missing());
    auto conn = BQ_TRY(books::open_database_connection(dir / kDatabaseFileName));
    began = true;
    book_index::IndexProgressPublisher publisher = [&app](db::Connection& c,
                                                          std::vector<std::string> indexed,
                                                          domain::CoreDomainChangeBatch batch) {
      return publish_book_import_queue_changed(c, &app, {}, indexed, std::move(batch));
    };
    // One lane for each shard of the index, so that books of different
    // shards are written side by side.
    book_index::IndexWorkerLanes lanes;
    lanes.count = search::kSearchIndexShards;
    lanes.open_connection = [&dir] {
      return books::open_database_connection(dir / kDatabaseFileName);
    };
    // A book read in a helper process (a PDF's text) is given up at a stop
    // request, so that quitting waits for no long book.
    const book_index::IndexAttempt attempt = [&signal](db::Connection& c,
                                                       search::SearchIndexHandle& i,
                                                       const db::BookIndexJob& job, int64_t now) {
      return book_index::index_claimed_book_until(
          c, i, job, now, [&signal] { return books::queue_stop_requested(*signal); },
          &signal->extracted_texts);
    };
    // A write or compaction that met the index's files damaged has it
    // emptied and every book scheduled, as Rebuild search index does; the
    // books are written again by this worker, which is still running.
    const book_index::DamagedIndexHeal heal = [&](db::Connection& c) -> Status {
      BQ_TRY(book_index::reset_search_index(*signal, c, *index, dir.string(),
                                            book_index::unix_seconds_now()));
      return {};
    };
    auto ran = book_index::run_book_index_worker(*signal, conn, *index, publisher,
                                                 book_index::system_index_worker_clock(), attempt,
                                                 lanes, heal);
    // What is left was read for books no job indexed (removed meanwhile, or
    // their jobs failed): their next attempt reads the file.
    if (ran && !books::queue_stop_requested(*signal)) signal->extracted_texts.clear();
    // The queue has settled for now: what is held back goes out at once.
    if (auto st = flush_book_import_queue_changed(conn, app); !st) {
      log::error("Book index queue event failed: {}", st.error().display());
    }
    if (!ran) return fail(ran.error());
    return {};
  };
  auto done = run();
  if (!done) {
    // A task that never reached the worker leaves the start scheduled; give
    // it back so that the next request can start a worker again.
    if (!began) books::cancel_index_request(*signal);
    log::error("Book index queue worker failed: {}", done.error().display());
  }
  // The queue is done for now: an index nobody else holds is closed (its
  // readers, writer and caches held 1.5 MB and more for the rest of the
  // run), and the next caller opens it again.
  if (auto adapter = app.try_state<services::search::LazySearchAdapter>()) {
    adapter->release_if_unused();
  }
  // What the books' text, tokens and the index's writes freed goes back to
  // the system now, not once the rest of the program is quiet.
  malloc_trim(0);
}

void start_book_index_worker(AppHandle& app, books::QueueWake wake) {
  if (wake != books::QueueWake::Spawn) return;
  spawn_app_task(app, book_index_worker_task, "Book index queue worker failed");
}

namespace {

// The start-up pass over the queues and the full-text index, then the import
// drain and the index worker it asks for. `publish_activity` sends the
// activity list to a front end that may have missed the queue's events.
// True when an import drain or the index worker runs or was started, which
// go on with the index.
Result<bool> run_startup_pass(AppHandle& app, bool publish_activity) {
  std::optional<books::QueueWake> import_wake;
  auto run = [&]() -> Result<book_index::SearchIndexMaintenanceReport> {
    auto index = BQ_TRY(open_shared_index(app));
    auto signal = book_import_runtime(app);
    const std::filesystem::path& dir = app.app_data_dir();
    if (dir.empty()) return fail(app_data_dir_missing());
    auto outcome = book_index::run_startup_search_maintenance_pass(
        *signal, *index, dir, release_held_imports, book_index::unix_seconds_now());
    import_wake = outcome.import_wake;
    return std::move(outcome.report);
  };
  auto report = run();
  if (!report) {
    if (import_wake) schedule_book_import_drain(app, *import_wake);
    return fail(std::move(report).error());
  }
  if (publish_activity) {
    const std::filesystem::path& dir = app.app_data_dir();
    if (auto conn = books::open_database_connection(dir / kDatabaseFileName)) {
      auto activity = build_activity_job_list(*conn);
      if (activity && !activity->empty()) {
        emit_book_import_queue_changed(app, std::move(*activity), {}, {},
                                       domain::new_change_batch());
      }
    }
  }
  if (import_wake) schedule_book_import_drain(app, *import_wake);
  start_book_index_worker(app, report->worker_action);
  return import_wake.value_or(books::QueueWake::None) != books::QueueWake::None ||
         report->worker_action != books::QueueWake::None;
}

}  // namespace

void run_startup_search_maintenance(AppHandle& app) {
  auto state = startup_search_maintenance_state(app);
  auto started = run_startup_pass(app, true);
  if (!started) {
    log::error("Startup search maintenance failed: {}", started.error().display());
    clear_started_flag(*state);
  } else if (!*started) {
    // Nothing goes on with the index now: a reader of one book may never
    // search or write it, and its readers and writer held 0.6 MB (more for
    // a large library) for the rest of the run. The next caller opens it.
    if (auto adapter = app.try_state<services::search::LazySearchAdapter>()) {
      adapter->release_if_unused();
    }
  }
  mark_run_finished(*state);
}

Status resume_book_job_queues(AppHandle& app) {
  const std::filesystem::path& dir = app.app_data_dir();
  if (dir.empty()) return fail(app_data_dir_missing());
  auto adapter = app.try_state<services::search::LazySearchAdapter>();
  if (!adapter) return fail("search index adapter is not available");
  // Left to the first index job, a new index would keep the marker that its
  // opening writes, and the program's next start would index every book again.
  if (BQ_TRY(book_index::search_index_awaits_full_pass(adapter->index_path()))) {
    BQ_TRY(run_startup_pass(app, false));
    return {};
  }
  auto signal = book_import_runtime(app);
  books::QueueWake index_wake = books::QueueWake::None;
  auto resumed = [&]() -> Result<book_index::ImportQueueResume> {
    auto conn = BQ_TRY(books::open_database_connection(dir / kDatabaseFileName));
    auto resume = BQ_TRY(book_index::resume_book_import_queue(*signal, conn, release_held_imports,
                                                              book_index::unix_seconds_now()));
    if (BQ_TRY(db::has_active_book_index_jobs(conn))) {
      index_wake = books::request_index_work(*signal);
    }
    return resume;
  }();
  if (!resumed) return fail(resumed.error());
  schedule_book_import_drain(app, resumed->wake);
  start_book_index_worker(app, index_wake);
  return {};
}

void start_startup_search_maintenance(AppHandle& app, InvokeRequest request) {
  auto state = startup_search_maintenance_state(app);
  {
    auto guard = state->started.lock();
    if (guard.poisoned()) {
      log::error("Startup search maintenance failed: {}",
                 "poisoned lock: another task failed inside");
      return reply_null(request);
    }
    // Nothing new starts once the program shuts down.
    if (*guard || runtime::Runtime::shared().stopping()) return reply_null(request);
    *guard = true;
    log::info("Startup search maintenance started");
    {
      std::lock_guard lock(state->run_mutex);
      state->running = true;
    }
    // On the runtime's blocking pool, so that shutdown waits for it like any
    // other background work.
    spawn_app_task(app, run_startup_search_maintenance, "Startup search maintenance failed");
  }
  reply_null(request);
}

}  // namespace bq::app::commands
