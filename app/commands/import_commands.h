// The import commands, the book job activity list and its event, and the
// start of the import drain on the blocking pool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/commands/activity_jobs.h"
#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "core/db/connection.h"
#include "core/db/rows/jobs/import_job_rows.h"
#include "core/domain/change_batch.h"
#include "core/services/books/queue_signal.h"

namespace bq::app::commands {

// Sent to every window when the book job activity list changes.
inline constexpr const char* kBookImportQueueChangedEvent = "book_import_queue_changed";

void import_and_process_books(AppHandle& app, InvokeRequest request);
void local_import_choice_names(AppHandle& app, InvokeRequest request);
void retry_book_import_job(AppHandle& app, InvokeRequest request);
void clear_failed_activity_jobs(AppHandle& app, InvokeRequest request);
void list_activity_jobs(AppHandle& app, InvokeRequest request);

// The queue signal of the process, registered on first use.
std::shared_ptr<books::BookImportRuntimeState> book_import_runtime(AppHandle& app);

// Runs `body` on the runtime's blocking pool, so that shutdown waits for it;
// a failure of the task is logged after `failure_label`.
void spawn_app_task(AppHandle& app, void (*body)(AppHandle&), const char* failure_label);
// Starts the drain on the blocking pool when `wake` is Spawn.
void schedule_book_import_drain(AppHandle& app, books::QueueWake wake);

// Every message key an activity entry can carry (its detail and its
// user_message_key); the front end has a text for each.
std::vector<std::string> activity_message_keys();
// Activity list of both queues, in queue order.
Result<std::vector<ActivityJob>> build_activity_job_list(db::Connection& conn);
Result<ActivityJob> import_job_activity_entry(db::Connection& conn, const db::BookImportJob& job);
Result<std::vector<ActivityJob>> snapshot_book_import_jobs(
    db::Connection& conn, const std::vector<db::BookImportJobSummary>& rows);
void emit_book_import_queue_changed(AppHandle& app, std::vector<ActivityJob> active_jobs,
                                    const std::vector<std::string>& completed,
                                    const std::vector<std::string>& indexed,
                                    const domain::CoreDomainChangeBatch& changes);
// The drain's and the index worker's publication: the event with the current
// activity list, these books and the batch. Publications that follow each
// other closely are merged into one event, sent when the pause after the last
// event ends (a few a second at most, longer for long lists); an error reading
// the list is reported by the publication that reads it.
Status publish_book_import_queue_changed(db::Connection& conn, AppHandle* app,
                                         const std::vector<std::string>& completed,
                                         const std::vector<std::string>& indexed,
                                         domain::CoreDomainChangeBatch changes);
// Sends what publish_book_import_queue_changed holds back, now: the drain and
// the worker call it when their run ends.
Status flush_book_import_queue_changed(db::Connection& conn, AppHandle& app);

}  // namespace bq::app::commands
