/*
 * Finds out what the search index lacks and gets it indexed again. Without a rebuild marker a
 * repair pass queues the books; with one, notes are written again here, books without a source
 * path are cleared, and the others go through the job queue. A reset puts a newly opened index
 * into the shared handle under its lock, then runs the same pass. The marker is removed last, so a
 * pass that fails earlier leaves it for the next call.
 */
#include "core/services/book_index/search_maintenance.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>
#include <variant>

#include "core/db/rows/jobs/index_job_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/search/index_operations.h"
#include "core/search/index_schema.h"
#include "core/search/open_search_index.h"
#include "core/services/book_index/index_passes.h"
#include "core/services/search/note_index_documents.h"

namespace bq::book_index {

using books::QueueWake;

// The stronger wake wins whatever the order: None with Spawn gives Spawn, Active with None gives
// Active. A Spawn claimed by one step is thus not lost when the next reports less.
QueueWake combine_queue_wakes(QueueWake a, QueueWake b) {
  if (a == QueueWake::Spawn || b == QueueWake::Spawn) return QueueWake::Spawn;
  if (a == QueueWake::Active || b == QueueWake::Active) return QueueWake::Active;
  return QueueWake::None;
}

// Returns the number of notes, not of documents. The first failure ends the loop without undoing
// the notes already written.
Result<uint64_t> rebuild_all_note_search_documents(db::Connection& conn,
                                                   search::SearchIndexHandle& index) {
  uint64_t done = 0;
  for (const auto& note : BQ_TRY(db::list_note_rows(conn))) {
    auto docs = BQ_TRY(services::search::build_note_search_documents(conn, note.uuid));
    BQ_CHECK(search::index_note_search_documents(index, note.uuid, docs));
    ++done;
  }
  return done;
}

Result<SearchIndexMaintenanceReport> schedule_missing_search_indexing(
    books::BookImportRuntimeState& signal, db::Connection& conn, search::SearchIndexHandle& index,
    std::string_view data_directory, int64_t now) {
  SearchIndexMaintenanceReport report;
  const bool marker = BQ_TRY(search::search_rebuild_marker_exists(index.path()));
  // Kept apart from the recovery's wake, so that a failed recovery can still give back a Spawn
  // claimed here.
  QueueWake claim = QueueWake::None;
  if (!marker) {
    const auto repaired = BQ_TRY(repair_book_indexes(signal, conn, index, data_directory, now));
    report.books_scheduled = repaired.queued;
    claim = repaired.wake;
  } else {
    const auto availability = BQ_TRY(search::ensure_search_index_available(index));
    if (const auto* retry = std::get_if<search::SearchIndexRetryAfter>(&availability)) {
      // Whole milliseconds: 1 s and 500,500,000 ns give 1000 + 500 = 1500, the rest being dropped.
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(retry->seconds).count() +
          retry->nanos.count() / 1000000;
      return fail(
          fmt::format("search index rebuild is temporarily unavailable; retry after {} ms", ms));
    }
    report.notes_rebuilt = BQ_TRY(rebuild_all_note_search_documents(conn, index));
    for (const auto& state : BQ_TRY(db::list_book_index_states(conn))) {
      if (state.has_source_path) continue;
      if (BQ_TRY(search::check_book_search_index(index, state.book_uuid))) {
        // An empty document list leaves the book nothing to be found by; only books that pass the
        // check above are counted.
        BQ_CHECK(search::index_book_search_documents(index, state.book_uuid, {}));
        ++report.detached_books_cleared;
      }
    }
    // An index opened empty holds the books indexed into it since in full
    // (a book opened from the command line at the first start, indexed by
    // its import before this pass ran): only the others are indexed again.
    const bool opened_empty = search::search_rebuild_marker_says_opened_empty(index.path());
    auto queued = BQ_TRY(queue_index_rebuild_for_all_books(signal, conn, data_directory, now,
                                                           opened_empty ? &index : nullptr));
    report.queued_jobs = std::move(queued.jobs);
    // Counted from the report, since queued.jobs has just been moved from.
    report.books_scheduled = report.queued_jobs.size();
    claim = queued.wake;
  }

  auto recovered = recover_book_index_jobs(signal, conn, data_directory, now);
  if (!recovered) {
    // On failure the caller gets no report and so never learns of the Spawn; the request is
    // withdrawn here instead.
    if (claim == QueueWake::Spawn) books::cancel_index_request(signal);
    return fail(std::move(recovered).error());
  }
  report.worker_action = combine_queue_wakes(claim, *recovered);
  if (marker) {
    auto removed = search::remove_search_rebuild_marker(index.path());
    if (!removed) {
      // Tests the combined wake, as the Spawn may have come from the recovery rather than the
      // queueing.
      if (report.worker_action == QueueWake::Spawn) books::cancel_index_request(signal);
      return fail(std::move(removed).error());
    }
  }
  return report;
}

// The lock covers only the swap of the index; it is released before the maintenance pass, which
// works on the same handle.
Result<SearchIndexMaintenanceReport> reset_search_index(books::BookImportRuntimeState& signal,
                                                        db::Connection& conn,
                                                        search::SearchIndexHandle& index,
                                                        std::string_view data_directory,
                                                        int64_t now) {
  const auto schema = search::build_search_schema();
  {
    auto guard = BQ_TRY(search::lock_search_index(index));
    // Only a busy lock refuses the reset. A handle that has no index for another reason goes on
    // and is opened anew.
    if (!guard->index && guard->lock_busy) {
      return fail("cannot reset search index while its writer is unavailable: " + guard->reason);
    }
    {
      // Closing the old index releases its writer lock before the wipe.
      search::SearchIndexState old = std::move(*guard);
      *guard = search::SearchIndexState();
      // A book write still holding the old index writes nothing more to it.
      if (old.index) search::retire_search_index(*old.index);
      guard->reason = "search index reset in progress";
    }
    auto opened = search::reset_search_index_directory(index.path()).and_then([&] {
      return search::open_search_index(index.path(), schema, index.env());
    });
    if (!opened) {
      // The handle stays without an index but keeps the reason; if the lock was busy, the next
      // reset reads that flag in its check above.
      guard->reason = opened.error().display();
      guard->lock_busy = search::is_lock_busy_error(opened.error());
      return fail(std::move(opened).error());
    }
    guard->index = std::move(*opened);
    guard->reason.clear();
    guard->lock_busy = false;
  }
  return schedule_missing_search_indexing(signal, conn, index, data_directory, now);
}

}  // namespace bq::book_index
