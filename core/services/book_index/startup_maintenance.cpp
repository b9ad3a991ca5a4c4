/*
 * Picks up import and index work after a restart and reports the counts. The pass uses a
 * connection of its own: it resumes the imports, schedules the missing index work, closes the
 * connection and only then writes the lines. A step that fails ends the work and leaves its error
 * in the report. Both queues go through the same signal, whose answers tell whether a worker must
 * be started.
 */
#include "core/services/book_index/startup_maintenance.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/services/books/drain.h"
#include "core/utils/log.h"

namespace bq::book_index {

Result<ImportQueueResume> resume_book_import_queue(books::BookImportRuntimeState& signal,
                                                   db::Connection& conn,
                                                   const DefaultCoverRequeue& requeue,
                                                   int64_t now) {
  // Must come before the query, so that jobs put back in the queue are found by it. An empty
  // function skips the step.
  if (requeue) BQ_CHECK(requeue(conn, books::database_directory(conn), now));
  ImportQueueResume resume;
  // queue_position decides between jobs queued at the same time, and updated_at between those
  // still equal.
  auto st = BQ_TRY(conn.prepare(
      std::string(db::kBookImportJobSummarySelect) +
      " WHERE status = 'queued' ORDER BY queued_at ASC, queue_position ASC, updated_at ASC"));
  while (BQ_TRY(st.step()))
    resume.queued.push_back(BQ_TRY(db::book_import_job_summary_from_row(st)));
  // Without queued jobs the signal is not touched and the wake stays None.
  if (!resume.queued.empty()) resume.wake = books::request_import_drain(signal);
  return resume;
}

std::vector<std::string> startup_maintenance_report_lines(
    const SearchIndexMaintenanceReport& report) {
  std::vector<std::string> lines;
  if (report.detached_books_cleared != 0) {
    lines.push_back(fmt::format("Startup search maintenance cleared detached books={}",
                                report.detached_books_cleared));
  }
  // The two counts share a line, so one of them can read 0.
  if (report.notes_rebuilt != 0 || report.books_scheduled != 0) {
    lines.push_back(fmt::format("Startup search maintenance notes_rebuilt={} books_scheduled={}",
                                report.notes_rebuilt, report.books_scheduled));
  }
  return lines;
}

Result<bool> search_index_awaits_full_pass(const std::filesystem::path& index_dir) {
  // Failing to look for the marker is an error for the caller, whereas a version file that cannot
  // be opened or read means the index waits.
  if (BQ_TRY(search::search_rebuild_marker_exists(index_dir))) return true;
  if (!search::holds_search_index(index_dir)) return true;
  std::ifstream in(index_dir / search::kSchemaVersionFileName, std::ios::binary);
  if (!in) return true;
  const std::string version((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return in.bad() || !search::schema_version_matches(version);
}

StartupMaintenanceOutcome run_startup_search_maintenance_pass(
    books::BookImportRuntimeState& signal, search::SearchIndexHandle& index,
    const std::filesystem::path& data_directory, const DefaultCoverRequeue& requeue, int64_t now) {
  StartupMaintenanceOutcome outcome;
  auto conn = books::open_database_connection(data_directory / "data.db");
  if (!conn) {
    outcome.report = fail(std::move(conn).error());
    return outcome;
  }
  auto resumed = resume_book_import_queue(signal, *conn, requeue, now);
  if (!resumed) {
    outcome.report = fail(std::move(resumed).error());
    return outcome;
  }
  // Stored before indexing starts, so a failure there does not lose it.
  outcome.import_wake = resumed->wake;
  outcome.report =
      schedule_missing_search_indexing(signal, *conn, index, data_directory.string(), now);
  // An index of the layout before shards is split by the compaction that
  // ends a run of the index worker; searches go on in the old one meanwhile.
  if (outcome.report && search::holds_unsplit_search_index(index.path())) {
    // Combined, not assigned: if the pass answered Spawn and this request answers Active, the
    // result must remain Spawn.
    outcome.report->worker_action =
        combine_queue_wakes(outcome.report->worker_action, books::request_index_work(signal));
  }
  *conn = db::Connection();
  if (outcome.report) {
    for (const auto& line : startup_maintenance_report_lines(*outcome.report)) {
      log::write_verbatim(line);
    }
  }
  return outcome;
}

}  // namespace bq::book_index
