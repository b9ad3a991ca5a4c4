/*
 * Repairs what a process that ended midway left in the import queue and in the data directory. One
 * group of functions works on files: it lists candidates, spares those that the database, their
 * age or their name speaks for, removes the rest and returns a count. The other group walks the
 * import jobs and rewrites their stored input or status. The sweeps count on no import or write
 * running meanwhile, since a file staged during one could pass for a leftover. Index-phase
 * recovery has to come before the general requeue, after which a job no longer shows that it was
 * cut off while indexing.
 */
#include "core/services/books/startup_recovery.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/jobs/import_job_rows.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/services/books/failure_codes.h"
#include "core/services/books/ingest_input.h"
#include "core/utils/app_paths.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::books {

namespace fs = std::filesystem;

namespace {

// A finished job no longer needs its staged file, and jobs of other source kinds hold no claim on
// the staging folder. A "failed" job still counts, so its file is kept.
bool counts_as_reference(const db::BookImportJob& job) {
  return job.status != "done" && job.source_kind == kSourceLocal;
}

// Expects an input already rebased to `data_directory`; a path that is not below the staging
// folder adds nothing. The size test leaves out the bare prefix, which names no file.
void add_reference(ReferencedIncomingFiles& refs, const BookIngestInput& rebased,
                   const fs::path& data_directory) {
  std::string path(trim_unicode_whitespace(rebased.incoming_source_path));
  std::string relative = relative_book_storage_path(data_directory, fs::path(path));
  if (relative.size() > kIncomingPrefix.size() && relative.starts_with(kIncomingPrefix)) {
    refs.paths.insert(relative);
  }
}

// Whole seconds of the object's own modification time; none when unreadable.
std::optional<int64_t> own_mtime(const fs::path& path) {
  // lstat reads a link's own time, not that of its target, which may be missing or lie elsewhere.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec > 999999999) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

// Works depth first and returns the files removed in `folder` and below. `parents` holds the
// folders between the root and the entries, `folder` included; it is empty at the top, so the
// root's own time never counts.
Result<uint64_t> sweep_folder(const fs::path& root, const fs::path& folder,
                              const std::vector<fs::path>& parents,
                              const ReferencedIncomingFiles& refs, int64_t cutoff) {
  std::error_code ec;
  // The listing is finished before anything is removed, because whether an open directory iterator
  // shows later changes is unspecified.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return fail(Error::from_error_code(ec));
  uint64_t removed = 0;
  for (const auto& entry : entries) {
    // The status of the entry itself: a link to a folder is handled as a file below, and its
    // target is never entered.
    const auto status = entry.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      auto next = parents;
      next.push_back(entry.path());
      removed += BQ_TRY(sweep_folder(root, entry.path(), next, refs, cutoff));
      fs::directory_iterator again(entry.path(), ec);
      if (ec) return fail(Error::from_error_code(ec));
      // Folders that are now empty go whatever their age and are not counted. A failure here is
      // passed over; the folder simply stays.
      if (again == fs::directory_iterator()) fs::remove(entry.path(), ec);
      continue;
    }
    if (!fs::is_regular_file(status) && !fs::is_symlink(status)) continue;
    // Builds the form in which references are stored: zip-1/inside.epub below the root becomes
    // "src/incoming/zip-1/inside.epub".
    std::string relative =
        std::string(kIncomingPrefix) + entry.path().lexically_relative(root).generic_string();
    for (char& c : relative)
      if (c == '\\') c = '/';
    if (refs.paths.count(relative)) continue;
    // The newest time among the file and its folders decides, since a file moved in keeps its old
    // time while the folder's changes. With a file at 100, its folder at 500 and a cutoff of 300,
    // the result is 500 and the file stays.
    std::optional<int64_t> latest = own_mtime(entry.path());
    for (const auto& parent : parents) {
      if (!latest) break;
      auto t = own_mtime(parent);
      if (!t)
        latest.reset();
      else
        latest = std::max(*latest, *t);
    }
    // One unreadable time is enough to keep the file. A time equal to the cutoff does not protect
    // it.
    if (!latest || *latest > cutoff) continue;
    fs::remove(entry.path(), ec);
    if (ec) return fail(Error::from_error_code(ec));
    ++removed;
  }
  return removed;
}

}  // namespace

Result<ReferencedIncomingFiles> collect_referenced_incoming_files(db::Connection& conn,
                                                                  const fs::path& data_directory) {
  ReferencedIncomingFiles refs;
  auto jobs = BQ_TRY(db::list_book_import_jobs(conn, false));
  for (const auto& job : jobs) {
    if (!counts_as_reference(job)) continue;
    auto input = deserialize_book_ingest_input(job.input_json);
    if (!input) {
      // What this job names is unknown, so the set can no longer prove that a file is
      // unreferenced. The caller has to check `complete` before sweeping.
      refs.complete = false;
      continue;
    }
    rebase_ingest_input(*input, data_directory);
    add_reference(refs, *input, data_directory);
  }
  return refs;
}

Result<uint64_t> sweep_incoming_dir(const fs::path& data_directory,
                                    const ReferencedIncomingFiles& referenced, int64_t cutoff) {
  const fs::path root = data_directory / "src" / "incoming";
  return sweep_folder(root, root, {}, referenced, cutoff);
}

// Does in one pass what collect_referenced_incoming_files does and also stores the rebased inputs.
// The sweep starts only after the commit, so a failed database step returns before any file is
// touched.
Result<uint64_t> clean_import_staging_area(db::Connection& conn, const fs::path& data_directory,
                                           int64_t now) {
  auto jobs = BQ_TRY(db::list_book_import_jobs(conn, false));
  ReferencedIncomingFiles refs;
  {
    auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
    for (const auto& job : jobs) {
      auto input = deserialize_book_ingest_input(job.input_json);
      if (!input) {
        // An unreadable input matters only if the job could hold a staged file; a broken input on
        // a done job does not stop the sweep.
        if (counts_as_reference(job)) refs.complete = false;
        continue;
      }
      rebase_ingest_input(*input, data_directory);
      const std::string json = serialize_book_ingest_input(stored_book_ingest_input(*input));
      if (json != job.input_json) {
        // The time bound here is the one just listed, so MAX leaves the row's updated_at as it
        // was: a row at 77 stays at 77. Re-pointing a path is not progress of the job.
        auto stmt = BQ_TRY(conn.prepare(
            "UPDATE book_import_jobs SET input_json = ?2, updated_at = MAX(updated_at, ?3) "
            "WHERE uuid = ?1"));
        stmt.bind_all(job.uuid, json, job.updated_at);
        BQ_CHECK(stmt.run());
        // No row changed means that the job has gone since it was listed; the function then
        // returns before the commit.
        if (conn.changes() != 1) return fail("book import job not found while updating input");
      }
      if (counts_as_reference(job)) add_reference(refs, *input, data_directory);
    }
    BQ_CHECK(tx.commit());
  }
  const fs::path root = data_directory / "src" / "incoming";
  struct stat st {};
  // With an incomplete set nothing is swept, as any file might belong to the unreadable job. A
  // staging root that is missing or is itself a link also ends here.
  if (!refs.complete || ::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  // Set-up runs before any import of this process can stage a file, so a
  // staged file that no job names is left over from an earlier run.
  return sweep_incoming_dir(data_directory, refs, now);
}

namespace {

// The areas where each book has a folder of its own, named for it.
constexpr const char* kBookFolderAreas[] = {"src", "covers", "md", "reader-cache"};

// The books' folders of every area (import staging, "src/incoming", has a
// sweep of its own, which knows what jobs hold).
Result<std::vector<fs::path>> list_book_folders(const fs::path& data_directory) {
  std::vector<fs::path> folders;
  for (const char* area : kBookFolderAreas) {
    std::error_code ec;
    for (fs::directory_iterator it(data_directory / area, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code st_ec;
      if (!fs::is_directory(it->symlink_status(st_ec)) || st_ec) continue;
      // Staging lies inside the "src" area and would otherwise pass for the folder of a book named
      // "incoming", which remove_folders_of_deleted_books would delete whole.
      if (it->path() == data_directory / "src" / "incoming") continue;
      folders.push_back(it->path());
    }
    // An area that has not been made yet counts as empty; other errors are returned with the
    // area's path.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail(Error::from_error_code(ec).context(display_path(data_directory / area)));
    }
  }
  return folders;
}

// Removes the regular files directly in `folder` whose names `is_staged`
// accepts; a missing folder has none. Returns the number removed.
Result<uint64_t> remove_staged_files(const fs::path& folder,
                                     bool (*is_staged)(std::string_view file_name)) {
  std::vector<fs::path> staged;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    if (fs::is_regular_file(it->symlink_status(st_ec)) && !st_ec &&
        is_staged(it->path().filename().string())) {
      staged.push_back(it->path());
    }
  }
  // A path that is a file instead of a folder has nothing to sweep either, so callers may pass
  // paths without checking them.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return 0;
  if (ec) return fail(Error::from_error_code(ec).context(display_path(folder)));
  for (const auto& path : staged) {
    std::error_code rm_ec;
    fs::remove(path, rm_ec);
    if (rm_ec) return fail(Error::from_error_code(rm_ec).context(display_path(path)));
  }
  return staged.size();
}

}  // namespace

Result<uint64_t> sweep_book_folder_leftovers(const fs::path& data_directory) {
  uint64_t removed = 0;
  for (const fs::path& folder : BQ_TRY(list_book_folders(data_directory))) {
    removed += BQ_TRY(remove_staged_files(folder, is_atomic_write_staging_name));
  }
  return removed;
}

Result<uint64_t> sweep_staged_files(const std::vector<fs::path>& folders,
                                    bool (*is_staged)(std::string_view file_name)) {
  uint64_t removed = 0;
  for (const fs::path& folder : folders) removed += BQ_TRY(remove_staged_files(folder, is_staged));
  return removed;
}

Result<uint64_t> sweep_short_staged_files(const std::vector<fs::path>& folders) {
  return sweep_staged_files(folders, is_short_staging_name);
}

Result<uint64_t> sweep_short_staged_files_below(const std::vector<fs::path>& roots) {
  std::vector<fs::path> folders;
  for (const fs::path& root : roots) {
    std::error_code ec;
    // Skips a root that is missing, is a file or is a link to a folder. The iterator below would
    // follow a link given as its starting point.
    if (!fs::is_directory(fs::symlink_status(root, ec))) continue;
    folders.push_back(root);
    // Links are not followed: what they lead to is no folder of these writes.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code st_ec;
      if (fs::is_directory(it->symlink_status(st_ec)) && !st_ec) folders.push_back(it->path());
    }
    if (ec) return fail(Error::from_error_code(ec).context(display_path(root)));
  }
  return sweep_short_staged_files(folders);
}

// The rows are read first and the folders compared after. A failed read returns before the first
// removal, so a partly filled `kept` never decides what is deleted.
Result<uint64_t> remove_folders_of_deleted_books(db::Connection& conn,
                                                 const fs::path& data_directory) {
  std::set<std::string> kept;
  {
    auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
    // Unfinished imports and buffered cloud books are included because their files can be in place
    // before the book's row exists. Ids pass through the same cleaning as folder names: "odd.name"
    // protects the folder "odd-name".
    auto stmt =
        BQ_TRY(conn.prepare("SELECT uuid FROM books UNION SELECT book_uuid FROM book_import_jobs "
                            "WHERE status <> 'done' "
                            "UNION SELECT book_uuid FROM cloud_book_buffer"));
    while (BQ_TRY(stmt.step())) kept.insert(sanitize_path_component(BQ_TRY(stmt.text(0))));
    BQ_CHECK(tx.commit());
  }
  uint64_t removed = 0;
  for (const fs::path& folder : BQ_TRY(list_book_folders(data_directory))) {
    if (kept.count(folder.filename().string())) continue;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return fail(Error::from_error_code(ec).context(display_path(folder)));
    ++removed;
  }
  return removed;
}

// Finishes an import whose remaining work is indexing by handing it to an index job, or puts it
// back in the queue when the book has to be imported again. Returns the number of jobs changed
// either way.
Result<int64_t> recover_index_phase_import_jobs(db::Connection& conn, int64_t now) {
  auto jobs = BQ_TRY(db::list_book_import_jobs(conn, false));
  int64_t changed = 0;
  for (const auto& job : jobs) {
    if (job.status == "done") continue;
    const bool rebuild = job.source_kind == kSourceIndexRebuild;
    // A start time for indexing shows that the job had reached that phase, even if it was marked
    // failed afterwards.
    const bool cut_off =
        job.indexing_started_at && (job.status == "failed" || job.status == "indexing");
    if (!rebuild && !cut_off) continue;
    auto input = deserialize_book_ingest_input(job.input_json);
    // Without a readable input there is no app directory to pass on, so the job keeps its status.
    if (!input) continue;
    // Jobs from the cloud buffer are queued again without looking for their book.
    bool requeue = job.source_kind == kSourceCloudBuffer;
    if (!requeue) {
      auto book = BQ_TRY(db::get_book(conn, job.book_uuid));
      // With the book stored, the import's own part is over. A rebuild job takes this way even
      // without a book, so it is never turned back into an import.
      if (book || rebuild) {
        BQ_TRY(db::enqueue_book_index_job(conn, job.book_uuid, input->app_directory, "book_index",
                                          now, true));
        auto stmt = BQ_TRY(conn.prepare(
            "UPDATE book_import_jobs SET status = 'done', last_error = NULL, failure_code = NULL, "
            "completed_at = ?2, updated_at = ?2 WHERE uuid = ?1"));
        stmt.bind_all(job.uuid, now);
        BQ_CHECK(stmt.run());
        ++changed;
        continue;
      }
      requeue = true;
    }
    // Clearing the phase times makes the job look unstarted. If indexing_started_at stayed, a
    // later failure in an earlier phase would be taken for one cut off while indexing. The attempt
    // count is left alone.
    auto stmt = BQ_TRY(conn.prepare(
        "UPDATE book_import_jobs SET status = 'queued', last_error = NULL, failure_code = NULL, "
        "claimed_at = NULL, ingest_started_at = NULL, indexing_started_at = NULL, completed_at = "
        "NULL, updated_at = ?2 WHERE uuid = ?1"));
    stmt.bind_all(job.uuid, now);
    BQ_CHECK(stmt.run());
    ++changed;
  }
  return changed;
}

std::string import_attempts_used_up_message() {
  return fmt::format("book import did not finish in {} attempts", kMaxImportAttempts);
}

// Fails the exhausted jobs first, which takes them out of the working states, and then requeues
// what is still working.
Result<int64_t> requeue_interrupted_import_jobs(db::Connection& conn, int64_t now) {
  const auto jobs = BQ_TRY(db::list_book_import_jobs(conn, /*unfinished_only=*/true));
  const Error used_up(import_attempts_used_up_message());
  for (const db::BookImportJob& job : jobs) {
    const bool working =
        job.status == "awaiting_metadata" || job.status == "ingesting" || job.status == "indexing";
    // A hold uses up a claim without the process having died, so its count says nothing about
    // crashes: a held job with 7 attempts is queued again.
    const bool held = job.status == "awaiting_metadata" &&
                      job.failure_code.value_or("") == kDefaultCoverPendingCode;
    // With a limit of 3, a job at 2 attempts is queued for its third, and one at 3 fails here.
    if (!working || held || job.attempt_count < kMaxImportAttempts) continue;
    BQ_CHECK(record_book_import_failure(conn, job.uuid, used_up, now));
  }
  return db::requeue_interrupted_book_import_jobs(conn, now);
}

}  // namespace bq::books
