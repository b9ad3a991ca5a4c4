// The book job queue signal: in-memory run flags that keep one import drain
// and one index worker running, let requests made during a run trigger one
// more run, and wake a sleeping index worker early.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/services/books/extracted_texts.h"

namespace bq::reading_sessions {
class ReadingSessionRuntime;
}

namespace bq::books {

// The answer to a request for work, passed unchanged to the worker starters.
enum class QueueWake : uint8_t { None = 0, Spawn = 1, Active = 2 };

struct QueueRunState {
  bool scheduled = false;
  bool running = false;
  bool rerun_requested = false;
};

struct BookImportRuntimeState {
  std::mutex import_drain_mutex;
  QueueRunState import_drain;
  std::mutex index_worker_mutex;
  QueueRunState index_worker;
  std::condition_variable index_wakeup;
  // Set when the program shuts down: no run starts any more and the running
  // ones end at their next safe point, between two jobs.
  std::atomic<bool> stopping{false};
  // The reading-session runtime of the application state, when set-up gave one;
  // it outlives this signal.
  reading_sessions::ReadingSessionRuntime* reading_sessions = nullptr;
  // Texts read by the import drain for the index worker.
  ExtractedBookTexts extracted_texts;
  // Another process of the program held the data folder when this one
  // started: a job running by its row may be at work there, and is left.
  bool other_process_at_start = false;
};

QueueWake request_import_drain(BookImportRuntimeState& state);
bool begin_import_drain(BookImportRuntimeState& state);
// True when another run was requested meanwhile and must start at once.
bool finish_import_drain(BookImportRuntimeState& state);
bool import_queue_busy(BookImportRuntimeState& state);

QueueWake request_index_work(BookImportRuntimeState& state);
bool begin_index_worker(BookImportRuntimeState& state);
bool finish_index_worker(BookImportRuntimeState& state);
void cancel_index_request(BookImportRuntimeState& state);
// One timed wait; returns when woken, on timeout or spuriously.
void wait_for_index_wakeup(BookImportRuntimeState& state, int64_t seconds, int64_t nanoseconds);

// Ends both queues' runs at their next safe point and refuses new runs; the
// jobs not yet claimed stay queued for the next start.
void request_queue_stop(BookImportRuntimeState& state);
bool queue_stop_requested(const BookImportRuntimeState& state);

// The book of the running reading session, none otherwise (also when its lock
// is poisoned).
std::optional<std::string> active_reading_book_uuid(BookImportRuntimeState& state);

}  // namespace bq::books
