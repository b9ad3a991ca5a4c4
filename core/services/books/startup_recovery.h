// Start-up repair of the import queue: stored inputs re-pointed at the
// current data directory, stale staged files swept, jobs cut off in the
// index phase moved on, and the working jobs put back in the queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// Removes the files that a write cut off by the end of the process left
// staged in a book's own folders (its stored file, cover, derived files and
// converted text: "src", "covers", "md" and "reader-cache"), where nothing
// else looks for them (import staging, "src/incoming", has its own sweep).
// Runs at set-up, before this process writes there.
// Returns the number of removed files.
Result<uint64_t> sweep_book_folder_leftovers(const std::filesystem::path& data_directory);

// Removes the regular files directly in `folders` whose names `is_staged`
// accepts: what writes staging under such names left when cut off before
// their rename. A missing folder has nothing to sweep. Runs at start-up while
// no other process of the program uses these folders. Returns the number of
// removed files.
Result<uint64_t> sweep_staged_files(const std::vector<std::filesystem::path>& folders,
                                    bool (*is_staged)(std::string_view file_name));

// The same for the writes staging as ".tmp" and six letters or digits (see
// is_short_staging_name).
Result<uint64_t> sweep_short_staged_files(const std::vector<std::filesystem::path>& folders);

// The same in each of `roots` and every folder below them, for the stores
// whose writes stage beside targets one or more folders down (the books a
// sync downloads, per account and book). Links to folders are not followed.
Result<uint64_t> sweep_short_staged_files_below(const std::vector<std::filesystem::path>& roots);

// Removes the folders that books deleted from the library left in those
// areas, where a process killed after the deletion's commit and before its
// files were removed left them for good: each folder named for no book,
// unless an unfinished import job or a book download of the account names
// it (its files may be on their way in). Runs at set-up. Returns the number
// of removed folders.
Result<uint64_t> remove_folders_of_deleted_books(db::Connection& conn,
                                                 const std::filesystem::path& data_directory);

Result<int64_t> recover_index_phase_import_jobs(db::Connection& conn, int64_t now);

// The claims an import job gets. A job still working at start-up was cut off
// by the end of the process; one cut off at every claim (a book that takes
// the process down, say) is not tried again.
inline constexpr int64_t kMaxImportAttempts = 3;
// "book import did not finish in 3 attempts".
std::string import_attempts_used_up_message();

// Puts the import jobs left working back in the queue, except those that have
// used up their attempts: these fail, with the code of the step they were in
// and import_attempts_used_up_message(). Jobs held for default-cover images
// go back to the queue whatever their count. Returns the number requeued.
Result<int64_t> requeue_interrupted_import_jobs(db::Connection& conn, int64_t now);

}  // namespace bq::books
