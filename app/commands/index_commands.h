// The full-text index maintenance commands, the start-up search maintenance,
// the book index worker task that they and the import side start, and the
// library text search.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "core/services/books/queue_signal.h"
#include "core/services/search/search_text_with_titles.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::app::commands {

// Whether the start-up search maintenance was started in this process and
// has not failed; and whether a run is under way.
struct StartupSearchMaintenanceState {
  PoisonedMutex<bool> started;
  std::mutex run_mutex;
  std::condition_variable run_done;
  bool running = false;

  // Blocks until no maintenance run is under way.
  void wait_until_idle();
};

// The state of the process, registered on first use.
std::shared_ptr<StartupSearchMaintenanceState> startup_search_maintenance_state(AppHandle& app);

void complete_missing_full_text_indexes(AppHandle& app, InvokeRequest request);
void rebuild_search_indexes(AppHandle& app, InvokeRequest request);
// When `error` says that the search index's files are damaged (a search
// found them cut short or unreadable), the index is built again as
// rebuild_search_indexes builds it: emptied, every book scheduled and the
// index worker started. True when it was; a search asked again then finds
// what is indexed so far.
bool heal_damaged_search_index(AppHandle& app, const InvokeRequest& request, const Error& error);
void start_startup_search_maintenance(AppHandle& app, InvokeRequest request);
// Full-text search over book text and notes: at most 40 hits with titles.
void search_text(AppHandle& app, InvokeRequest request);

// The reply of search_text: one object per item with its keys in a fixed
// order, null for absent texts and for a score that is not finite.
std::string write_search_text_reply(const std::vector<services::search::SearchTextItem>& items);

// Starts the book index worker on the blocking pool when `wake` is Spawn.
void start_book_index_worker(AppHandle& app, books::QueueWake wake);
// One worker task: opens the index and a connection of its own and runs the
// worker until no job is due.
void book_index_worker_task(AppHandle& app);
// The body of the start-up maintenance thread; never fails, only logs.
void run_startup_search_maintenance(AppHandle& app);
// The queues that an earlier run left: the queued import jobs go to the
// drain and the due index jobs to the index worker, both started on the
// runtime. The missing-index pass is left to the start-up maintenance, but for
// a full-text index that is new or marked for a rebuild: that one gets the
// start-up pass at once, so that a process without a front end leaves the
// index as the program's start leaves it.
Status resume_book_job_queues(AppHandle& app);

}  // namespace bq::app::commands
