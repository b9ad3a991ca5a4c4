// Start-up repair of the import queue: stored inputs re-pointed at the
// current data directory, stale staged files swept, jobs cut off in the
// index phase moved on, and the working jobs put back in the queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "core/db/connection.h"

namespace bq::books {

struct ReferencedIncomingFiles {
  std::set<std::string> paths;  // relative forms, "src/incoming/..."
  bool complete = true;
};

Result<ReferencedIncomingFiles> collect_referenced_incoming_files(
    db::Connection& conn, const std::filesystem::path& data_directory);

// Removes unreferenced files whose own time and the times of their folders
// below the root are at or before `cutoff`, and empty folders; returns the
// number of removed files.
Result<uint64_t> sweep_incoming_dir(const std::filesystem::path& data_directory,
                                    const ReferencedIncomingFiles& referenced, int64_t cutoff);

// Re-points stored inputs at `data_directory` and sweeps every staged file
// that no unfinished job names and that dates from `now` or before.
Result<uint64_t> clean_import_staging_area(db::Connection& conn,
                                           const std::filesystem::path& data_directory,
                                           int64_t now);

Result<int64_t> recover_index_phase_import_jobs(db::Connection& conn, int64_t now);

}  // namespace bq::books
