/*
 * Tracks, in memory, whether the import drain and the index worker are idle, scheduled or running.
 * Both queues share the same three transitions: a request schedules a run, begin turns the
 * schedule into a running one, and finish either goes idle or schedules the rerun asked for
 * meanwhile. The wrappers take the queue's own mutex around each transition and refuse requests
 * and begins once stopping is set.
 */
#include "core/services/books/queue_signal.h"

#include <chrono>

#include "core/services/reading_sessions/reading_session_runtime.h"

namespace bq::books {

namespace {

// Only an idle queue answers Spawn. Three requests before the run begins give Spawn, Active,
// Active, so one task is started for them all.
QueueWake request(QueueRunState& run) {
  if (run.running) {
    run.rerun_requested = true;
    return QueueWake::Active;
  }
  if (run.scheduled) return QueueWake::Active;
  run.scheduled = true;
  return QueueWake::Spawn;
}

bool begin(QueueRunState& run) {
  if (run.running) return false;
  run.running = true;
  run.scheduled = false;
  return true;
}

// Turns a rerun request into a new schedule in one step. Requests made between this and the next
// begin therefore get Active, and the caller told true has to begin again itself.
bool finish(QueueRunState& run) {
  const bool rerun = run.rerun_requested;
  run.running = false;
  run.rerun_requested = false;
  run.scheduled = rerun;
  return rerun;
}

}  // namespace

QueueWake request_import_drain(BookImportRuntimeState& state) {
  QueueWake wake;
  {
    std::lock_guard lock(state.import_drain_mutex);
    if (state.stopping) return QueueWake::None;
    wake = request(state.import_drain);
  }
  state.index_wakeup.notify_all();
  return wake;
}

bool begin_import_drain(BookImportRuntimeState& state) {
  std::lock_guard lock(state.import_drain_mutex);
  if (state.stopping) return false;
  return begin(state.import_drain);
}

bool finish_import_drain(BookImportRuntimeState& state) {
  bool rerun;
  {
    std::lock_guard lock(state.import_drain_mutex);
    rerun = finish(state.import_drain);
  }
  state.index_wakeup.notify_all();
  return rerun;
}

bool import_queue_busy(BookImportRuntimeState& state) {
  std::lock_guard lock(state.import_drain_mutex);
  const QueueRunState& run = state.import_drain;
  return run.scheduled || run.running || run.rerun_requested;
}

QueueWake request_index_work(BookImportRuntimeState& state) {
  std::lock_guard lock(state.index_worker_mutex);
  if (state.stopping) return QueueWake::None;
  QueueWake wake = request(state.index_worker);
  state.index_wakeup.notify_all();
  return wake;
}

bool begin_index_worker(BookImportRuntimeState& state) {
  std::lock_guard lock(state.index_worker_mutex);
  if (state.stopping) return false;
  return begin(state.index_worker);
}

bool finish_index_worker(BookImportRuntimeState& state) {
  std::lock_guard lock(state.index_worker_mutex);
  bool rerun = finish(state.index_worker);
  state.index_wakeup.notify_all();
  return rerun;
}

// Takes back a schedule whose worker never began; otherwise later requests would keep answering
// Active with nobody to run them.
void cancel_index_request(BookImportRuntimeState& state) {
  std::lock_guard lock(state.index_worker_mutex);
  state.index_worker.scheduled = false;
  if (!state.index_worker.running && !state.index_worker.rerun_requested) {
    state.index_wakeup.notify_all();
  }
}

void wait_for_index_wakeup(BookImportRuntimeState& state, int64_t seconds, int64_t nanoseconds) {
  std::unique_lock lock(state.index_worker_mutex);
  // Checked under the mutex that request_queue_stop also takes, so a stop cannot slip in between
  // this check and the wait.
  if (state.stopping) return;
  state.index_wakeup.wait_for(
      lock, std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
}

void request_queue_stop(BookImportRuntimeState& state) {
  {
    // Holding both mutexes means that no begin on either queue can succeed after this block.
    std::lock_guard drain(state.import_drain_mutex);
    std::lock_guard index(state.index_worker_mutex);
    state.stopping = true;
  }
  state.index_wakeup.notify_all();
}

bool queue_stop_requested(const BookImportRuntimeState& state) { return state.stopping; }

std::optional<std::string> active_reading_book_uuid(BookImportRuntimeState& state) {
  if (!state.reading_sessions) return std::nullopt;
  auto guard =
      state.reading_sessions->session().lock_or_fail("reading session runtime lock poisoned");
  if (!guard) return std::nullopt;
  const auto& session = **guard;
  if (session && session->running) return session->book_uuid;
  return std::nullopt;
}

}  // namespace bq::books
