/*
 * Handles the interface's calls to import picked files, find out which names need a sync choice,
 * retry or clear failed jobs and list activity. An import stages copies of the files, enqueues
 * them under the main database lock and then, with the lock released, emits the queue event and
 * schedules the drain that does the work in the background. The reply therefore tells what was
 * queued, and a book that turns out to be unreadable fails later as a job. Retrying an import job
 * keeps the same order of lock, event and drain.
 */
#include "app/commands/import_commands.h"
#include "app/commands/index_commands.h"
#include "app/commands/library_command.h"
#include "core/services/books/drain.h"
#include "core/services/books/enqueue.h"
#include "core/services/books/ingest_input.h"
#include "core/services/books/local_import.h"
#include "core/services/books/retry_clear.h"
#include "core/utils/app_paths.h"

namespace bq::app::commands {

namespace fs = std::filesystem;
using books::BookIngestInput;

namespace {

// `already_imported`: the file is a book the library holds already, so nothing is imported.
// After the books come the files left out, each with no book, its `skipped_file` name and
// its `skip_reason`: "nested_archive" (a ZIP archive inside a picked one, not unpacked) or
// "duplicate_file" (the same file given again in this import).
struct BookUuidReply {
  std::optional<std::string> book_uuid;
  bool already_imported = false;
  std::optional<std::string> skipped_file;
  std::optional<std::string> skip_reason;
};
// An absent book_uuid is written as null, so a reader finds that key in each entry, while an
// absent skipped_file or skip_reason leaves its key out of the JSON.
BQ_JSON_RECORD(BookUuidReply, "BookUuidReply",
               field("book_uuid", &BookUuidReply::book_uuid, null_when_absent),
               field("already_imported", &BookUuidReply::already_imported),
               field("skipped_file", &BookUuidReply::skipped_file),
               field("skip_reason", &BookUuidReply::skip_reason))

int64_t system_now() { return books::drain_clock_now(); }

}  // namespace

void import_and_process_books(AppHandle& app, InvokeRequest request) {
  auto paths = take_path_arg<std::vector<std::string>>(request, "filePaths");
  if (!paths) return reply_error(request, paths.error());
  auto batch_id = take_optional_arg<std::string>(request, "importBatchId");
  if (!batch_id) return reply_error(request, batch_id.error());
  auto selection = take_optional_arg<std::vector<std::string>>(request, "selection");
  if (!selection) return reply_error(request, selection.error());
  // Names of nested archives come back beside the staged inputs, because meeting one does not fail
  // an import that also holds books.
  std::vector<std::string> nested_archives;
  auto unpacked =
      books::stage_local_import(app.app_data_dir(), *paths, copy_new_file, &nested_archives);
  if (!unpacked) return reply_error(request, unpacked.error());
  // The enqueue call below takes *unpacked by move, so this copy is what still names the staged
  // files if enqueuing or the snapshot fails and they have to be removed.
  const std::vector<BookIngestInput> kept = *unpacked;
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto runtime = book_import_runtime(app);
  const int64_t now = command_now();
  // Declared outside the block so that the outcome outlives the lock, which is released before the
  // event is emitted and the drain scheduled.
  std::optional<Result<std::pair<books::BookImportEnqueueResult, std::vector<ActivityJob>>>> result;
  {
    auto guard = lock_connection((*state)->main_db);
    if (!guard) return reply_error(request, guard.error());
    result.emplace(
        [&]() -> Result<std::pair<books::BookImportEnqueueResult, std::vector<ActivityJob>>> {
          // BQ_TRY returns from the lambda, not from the command, so a failed enqueue and a failed
          // snapshot both arrive at the one check below that removes the staged copies.
          auto enqueued = BQ_TRY(books::enqueue_book_import_with_selection(
              *runtime, **guard, std::move(*unpacked), books::kSourceLocal, now, *selection));
          auto snapshots = BQ_TRY(snapshot_book_import_jobs(**guard, enqueued.jobs));
          return std::pair{std::move(enqueued), std::move(snapshots)};
        }());
    if (!*result) {
      (void)remove_staged_import_inputs(kept);
      return reply_error(request, result->error());
    }
  }
  auto& [enqueued, snapshots] = **result;
  // The event goes out before the drain is scheduled, and its snapshots were taken under the lock,
  // so it shows new jobs as queued however quickly the work finishes.
  emit_book_import_queue_changed(app, snapshots, {}, {}, domain::new_change_batch());
  schedule_book_import_drain(app, enqueued.wake);
  detail::send_sync_intent(app);
  std::vector<BookUuidReply> reply;
  // Entries are grouped by outcome, not by the order of picking. A new Notes.md, a ZIP holding
  // story.md and more.zip, and a copy of Notes.md give two books, then more.zip, then the copy.
  for (const auto& job : enqueued.jobs) reply.push_back({job.book_uuid, false});
  for (const auto& uuid : enqueued.already_imported) reply.push_back({uuid, true});
  for (auto& name : nested_archives)
    reply.push_back({std::nullopt, false, std::move(name), "nested_archive"});
  for (auto& name : enqueued.duplicate_files)
    reply.push_back({std::nullopt, false, std::move(name), "duplicate_file"});
  reply_value(request, reply);
}

// Replies null when the sync mode is not kAsk, as there is nothing to choose. Otherwise the reply
// lists the names to choose from, and the answer comes back as the "selection" of
// import_and_process_books.
void local_import_choice_names(AppHandle& app, InvokeRequest request) {
  auto paths = take_path_arg<std::vector<std::string>>(request, "paths");
  if (!paths) return reply_error(request, paths.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  // The starting mode only gives the Result something to hold; it is overwritten under the lock
  // before it is read.
  Result<books::ImportSyncMode> mode = books::ImportSyncMode::kSync;
  {
    auto guard = lock_connection((*state)->main_db);
    if (!guard) return reply_error(request, guard.error());
    mode = books::local_books_import_sync_mode(**guard);
  }
  if (!mode) return reply_error(request, mode.error());
  if (*mode != books::ImportSyncMode::kAsk) return reply_null(request);
  // The picked files are looked into after the lock is released, so a large archive does not hold
  // up other work on the database.
  auto names = books::list_import_choice_names(*paths);
  if (!names) return reply_error(request, names.error());
  reply_value(request, *names);
}

void retry_book_import_job(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto kind = take_optional_arg<std::string>(request, "kind");
  if (!kind) return reply_error(request, kind.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto runtime = book_import_runtime(app);
  // An absent kind, or one other than these three, goes on to the import retry below. The index
  // kinds wake a worker of their own and emit no queue event here.
  const bool index = *kind && (**kind == "book_index" || **kind == "book_index_rebuild" ||
                               **kind == "text_epub_upgrade");
  if (index) {
    const int64_t now = command_now();
    Result<books::QueueWake> wake = books::QueueWake::None;
    {
      auto guard = lock_connection((*state)->main_db);
      if (!guard) return reply_error(request, guard.error());
      wake = books::retry_book_index_job(*runtime, **guard, *book_uuid, now);
    }
    if (!wake) return reply_error(request, wake.error());
    start_book_index_worker(app, *wake);
    return reply_null(request);
  }
  const int64_t now = system_now();
  std::optional<Result<std::pair<books::QueueWake, std::vector<ActivityJob>>>> result;
  {
    auto guard = lock_connection((*state)->main_db);
    if (!guard) return reply_error(request, guard.error());
    result.emplace([&]() -> Result<std::pair<books::QueueWake, std::vector<ActivityJob>>> {
      auto retried = BQ_TRY(books::retry_book_job(*runtime, **guard, *book_uuid, now));
      // A job that cannot be retried changes nothing: the event carries the
      // current activity list instead.
      if (retried.jobs.empty()) {
        return std::pair{retried.wake, BQ_TRY(build_activity_job_list(**guard))};
      }
      auto snapshots = BQ_TRY(snapshot_book_import_jobs(**guard, retried.jobs));
      return std::pair{retried.wake, std::move(snapshots)};
    }());
  }
  if (!*result) return reply_error(request, result->error());
  emit_book_import_queue_changed(app, (*result)->second, {}, {}, domain::new_change_batch());
  schedule_book_import_drain(app, (*result)->first);
  reply_null(request);
}

// Clearing needs the data folder as well as the connection, because a failed job still has its
// staged copy on disk and that goes together with the row.
void clear_failed_activity_jobs(AppHandle& app, InvokeRequest request) {
  const fs::path dir = app.app_data_dir();
  const int64_t now = system_now();
  run_read(app, request, [&](db::Connection& conn) -> Result<std::monostate> {
    BQ_CHECK(books::clear_failed_book_jobs(conn, dir, now));
    return std::monostate{};
  });
}

void list_activity_jobs(AppHandle& app, InvokeRequest request) {
  run_read(app, request, [&](db::Connection& conn) -> Result<std::vector<ActivityJob>> {
    auto list = BQ_TRY(build_activity_job_list(conn));
    // The display status is set on the listed copies and not stored: a row holding "failed" is
    // listed as "Failed".
    for (auto& job : list) job = activity_job_display_status(std::move(job));
    return list;
  });
}

}  // namespace bq::app::commands
