/*
 * After reading its path argument, the command does everything in one pool job. With the main
 * connection locked it merges the archive, then reconcile_search goes through the merge's change
 * notice and turns index trouble into warnings. Once the lock is released, the job wakes the sync
 * queue, announces the changes and starts the index worker, using what RestoreRun collected under
 * the lock. The reply records at the top only give the result its JSON shape.
 */
#include "app/commands/data_restore_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/blocking_reply.h"
#include "app/commands/import_commands.h"
#include "app/commands/index_commands.h"
#include "app/jobs/job_queue.h"
#include "app/state/change_events.h"
#include "core/search/index_operations.h"
#include "core/services/book_index/index_passes.h"
#include "core/services/data_export/restore/restore_archive.h"
#include "core/services/search/lazy_search_adapter.h"
#include "core/services/search/note_index_documents.h"
#include "core/utils/log.h"
#include "core/utils/unix_clock.h"

namespace bq::app::commands {

namespace {

namespace restore = services::data_export::restore;

struct SkippedBookReply {
  std::string book_uuid;
  std::string title;
  std::string reason;
  std::string detail;
};
// The quoted names are the keys of the JSON reply, so renaming one changes what the caller
// receives, while renaming a member does not.
BQ_JSON_RECORD(SkippedBookReply, "SkippedBookReply",
               field("book_uuid", &SkippedBookReply::book_uuid),
               field("title", &SkippedBookReply::title), field("reason", &SkippedBookReply::reason),
               field("detail", &SkippedBookReply::detail))

struct RestoreReply {
  uint64_t restored_books = 0;
  uint64_t restored_files = 0;
  uint64_t warning_count = 0;
  // The books left out because they would not open (the first of them), and
  // how many there were.
  std::vector<SkippedBookReply> skipped_books;
  // May be larger than skipped_books.size(), as the list holds only the first of them.
  uint64_t skipped_book_count = 0;
};
BQ_JSON_RECORD(RestoreReply, "RestoreReply", field("restored_books", &RestoreReply::restored_books),
               field("restored_files", &RestoreReply::restored_files),
               field("warning_count", &RestoreReply::warning_count),
               field("skipped_books", &RestoreReply::skipped_books),
               field("skipped_book_count", &RestoreReply::skipped_book_count))

struct RestoreRun {
  // Set by the merge, before reconcile_search reads its notice and adds the two members below.
  restore::RestoreOutcome outcome;
  // Stays None when no book was queued; it is handed to the worker start in either case.
  books::QueueWake index_wake = books::QueueWake::None;
  // Read when index jobs were queued: the list the queue event carries.
  std::optional<std::vector<ActivityJob>> activity;
};

// `sql` must be a SELECT EXISTS with one parameter. Such a query gives exactly one row, so column
// 0 is read without asking whether step() found any.
Result<bool> exists(db::Connection& conn, std::string_view sql, std::string_view key) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind(1, key);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

// The restore's changes in the full-text index: notes indexed again or
// dropped, books without a source dropped, the others queued for indexing.
// A failure here never fails the restore; it is counted and logged.
std::vector<std::string> reconcile_search(AppHandle& app, db::Connection& conn,
                                          const std::string& data_dir, int64_t now,
                                          RestoreRun& run) {
  std::vector<std::string> warnings;
  const auto& notice = run.outcome.notice;
  auto adapter = app.try_state<services::search::LazySearchAdapter>();
  // Asked for only when a note or a dropped book needs it, so a restore without either does not
  // open the index here. A missing adapter fails the single step, not the whole pass.
  const auto handle = [&]() -> Result<std::shared_ptr<bq::search::SearchIndexHandle>> {
    if (!adapter) return fail("the full-text index is not available");
    return adapter->get_or_open_search_index();
  };
  for (const auto& note : notice.notes) {
    // The body is a lambda called on the spot so that BQ_TRY leaves only this note's work: a
    // failure becomes one warning and the loop goes on.
    Status done = [&]() -> Status {
      auto index = BQ_TRY(handle());
      // A note in the notice may no longer have a row; then its index entry is dropped instead of
      // rebuilt.
      if (!BQ_TRY(exists(conn, "SELECT EXISTS(SELECT 1 FROM notes WHERE uuid = ?1)",
                         note.entity_uuid))) {
        return bq::search::remove_note_from_search_index(*index, note.entity_uuid);
      }
      auto docs = BQ_TRY(services::search::build_note_search_documents(conn, note.entity_uuid));
      return bq::search::index_note_search_documents(*index, note.entity_uuid, docs);
    }();
    if (!done) {
      warnings.push_back("note " + note.entity_uuid +
                         " search reconciliation failed: " + done.error().display());
    }
  }
  std::vector<std::string> kept;
  for (const auto& book : notice.library_book_uuids) {
    // A path of only spaces counts as no source, since trim leaves nothing of it, and so does a
    // missing row. If the lookup itself fails, the book is neither queued nor removed from the
    // index.
    auto has_source = exists(
        conn, "SELECT EXISTS(SELECT 1 FROM books WHERE uuid = ?1 AND trim(path) <> '')", book);
    if (!has_source) {
      warnings.push_back("book " + book +
                         " search reconciliation failed: " + has_source.error().display());
    } else if (*has_source) {
      kept.push_back(book);
    } else {
      Status removed = [&]() -> Status {
        auto index = BQ_TRY(handle());
        return bq::search::remove_book_from_search_index(*index, book);
      }();
      if (!removed) {
        warnings.push_back("book " + book + " search removal failed: " + removed.error().display());
      }
    }
  }
  // Queuing does not go through `handle`, so the books are queued even when the full-text index is
  // unavailable.
  if (!kept.empty()) {
    auto queued = book_index::queue_index_rebuild_for_books(*book_import_runtime(app), conn,
                                                            data_dir, kept, now);
    if (queued) {
      // Taken over before the activity list is built: if building the list fails, the jobs are
      // still queued and the worker is still woken, and only the queue event is left out.
      run.index_wake = queued->wake;
      if (!queued->jobs.empty()) {
        auto activity = build_activity_job_list(conn);
        if (activity) {
          run.activity = std::move(*activity);
        } else {
          warnings.push_back("restored book index scheduling failed: " +
                             activity.error().display());
        }
      }
    } else {
      warnings.push_back("restored book index scheduling failed: " + queued.error().display());
    }
  }
  return warnings;
}

}  // namespace

void restore_app_data(AppHandle& app, InvokeRequest request) {
  auto input = take_path_arg<std::string>(request, "inputPath");
  if (!input) return reply_error(request, input.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [input = std::move(*input)](AppHandle& a, const InvokeRequest& r) -> Result<RestoreReply> {
        const auto data_dir = a.app_data_dir();
        if (data_dir.empty()) return fail(app_data_dir_missing());
        auto state = BQ_TRY(take_state<AppState>(a, r, "state"));
        // One time for the merge and for the index jobs, so both carry the same moment.
        const int64_t now = static_cast<int64_t>(unix_now_secs());
        RestoreRun run;
        {
          // Held for the whole restore: no command writes the library meanwhile.
          auto guard = BQ_TRY(lock_connection(state->main_db));
          // A failed merge returns from the job here, releasing the lock; nothing is announced and
          // no indexing is started.
          run.outcome = BQ_TRY(restore::restore_app_data_archive(*guard, data_dir, input, now));
          // Logged only: the restore itself is done, and its count says
          // what the archive brought.
          for (const auto& warning : reconcile_search(a, *guard, data_dir.string(), now, run)) {
            log::warn("Data restore search maintenance warning: {}", warning);
          }
        }
        // The merge recorded its intent: the sync job queue runs it now.
        if (!change_batch_is_empty(run.outcome.notice)) {
          // The result is dropped on purpose: neither a missing queue nor a failed enqueue may
          // turn a finished restore into an error.
          if (auto queue = a.try_state<jobs::JobQueue>()) (void)queue->enqueue_cloud_sync_intent();
        }
        if (run.activity) {
          // Sent with an empty change batch, because the library changes themselves go out just
          // below.
          emit_book_import_queue_changed(a, std::move(*run.activity), {}, {},
                                         domain::new_change_batch());
        }
        publish_app_changes(a, run.outcome.notice);
        start_book_index_worker(a, run.index_wake);
        // Filled by position, so the values must follow the member order of RestoreReply. The
        // empty braces stand for skipped_books, filled by the loop below.
        RestoreReply reply{run.outcome.restored_books,
                           run.outcome.restored_files,
                           run.outcome.warning_count,
                           {},
                           run.outcome.skipped_book_count};
        // The strings are moved out of the outcome, so nothing after this loop may read its
        // skipped books.
        for (auto& book : run.outcome.skipped_books) {
          reply.skipped_books.push_back({std::move(book.book_uuid), std::move(book.title),
                                         std::move(book.reason), std::move(book.detail)});
        }
        return reply;
      });
}

}  // namespace bq::app::commands
