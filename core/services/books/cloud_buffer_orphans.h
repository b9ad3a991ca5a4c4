// Failed cloud-buffer import jobs that can no longer be retried: the buffer
// and the sync bookkeeping hold nothing more for their book, and the book is
// either imported and settled or gone together with its staged file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/jobs/import_job_rows.h"

namespace bq::books {

inline constexpr std::string_view kCloudBufferOrphanMigrationKey =
    "cloud-buffer-import-orphan-cleanup-v1";

// False for any job that is not a failed cloud-buffer job.
Result<bool> is_orphaned_failed_cloud_buffer_job(db::Connection& conn, const db::BookImportJob& job,
                                                 const std::filesystem::path& data_directory);

// The uuids of the orphaned jobs, in queue order.
Result<std::vector<std::string>> find_orphaned_failed_cloud_buffer_jobs(
    db::Connection& conn, const std::filesystem::path& data_directory);

// Deletes the orphaned jobs one by one without a transaction of its own, so
// rows deleted before an error stay deleted; returns the number deleted.
Result<int64_t> delete_orphaned_cloud_buffer_import_jobs(
    db::Connection& conn, const std::filesystem::path& data_directory);

// The one-time start-up clean-up: runs in one transaction and records its key;
// returns 0 once the key is recorded. Any error rolls it back completely.
Result<int64_t> run_cloud_buffer_orphan_cleanup_migration(
    db::Connection& conn, const std::filesystem::path& data_directory, int64_t now);

}  // namespace bq::books
