// The start-up search maintenance: after a restart it resumes the import
// queue, runs the missing-index pass over the full-text index and reports
// what it did; the caller then starts the workers the queue signal asks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/jobs/import_job_rows.h"
#include "core/search/search_index_store.h"
#include "core/services/book_index/search_maintenance.h"
#include "core/services/books/queue_signal.h"
#include "core/utils/error.h"

namespace bq::book_index {

// Puts import jobs held for default-cover images back in the queue; the
// cover subsystem provides it.
using DefaultCoverRequeue = std::function<Status(
    db::Connection& conn, const std::optional<std::string>& data_directory, int64_t now)>;

struct ImportQueueResume {
  // The queued import jobs, in queue order.
  std::vector<db::BookImportJobSummary> queued;
  books::QueueWake wake = books::QueueWake::None;
};

Result<ImportQueueResume> resume_book_import_queue(books::BookImportRuntimeState& signal,
                                                   db::Connection& conn,
                                                   const DefaultCoverRequeue& requeue, int64_t now);

struct StartupMaintenanceOutcome {
  // Set once the import queue was resumed, also when a later step failed.
  std::optional<books::QueueWake> import_wake;
  Result<SearchIndexMaintenanceReport> report = fail("startup search maintenance did not run");
};

// The lines of standard error for the report's counts; none for zeros.
std::vector<std::string> startup_maintenance_report_lines(
    const SearchIndexMaintenanceReport& report);

// Whether the full-text index in `index_dir` waits for the full pass: it
// carries the rebuild marker, or it is missing or of another schema version,
// so that opening it writes the marker.
Result<bool> search_index_awaits_full_pass(const std::filesystem::path& index_dir);

// Opens a connection of its own to data.db in `data_directory`, resumes the
// import queue, runs the missing-index pass and closes the connection again.
// The report's count lines are written to standard error.
StartupMaintenanceOutcome run_startup_search_maintenance_pass(
    books::BookImportRuntimeState& signal, search::SearchIndexHandle& index,
    const std::filesystem::path& data_directory, const DefaultCoverRequeue& requeue, int64_t now);

}  // namespace bq::book_index
