#include "core/sync/local_state/book_files/buffer_reconcile.h"

#include <optional>
#include <system_error>
#include <vector>

#include "core/json/record.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/records/catalog_records.h"
#include "core/utils/sha256.h"

namespace bq::sync::local_state {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialSuffix = ".partial";

struct PendingTask {
  std::string book_uuid;
  std::string status;
  // The status of the book's import job; none when it has none.
  std::optional<std::string> import_job;

  // Handed to the import queue, which will still finish the book: a failed
  // job has given up, and a done one left nothing to do.
  bool import_under_way() const {
    return status == "restoring" && import_job && *import_job != "done" && *import_job != "failed";
  }
  // Held by a run, which is gone when the caller holds the lease. A book
  // handed over with no import job is one whose hand-over the run never
  // finished; a job that failed is the import's own outcome and keeps it.
  bool interrupted() const {
    return status == "downloading" || status == "ready" || (status == "restoring" && !import_job);
  }
};

Result<std::vector<PendingTask>> unfinished_tasks(db::Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT b.book_uuid, b.status, (SELECT j.status FROM book_import_jobs j WHERE j.book_uuid "
      "= b.book_uuid) FROM cloud_book_buffer b WHERE b.status <> 'done' AND b.book_uuid NOT IN "
      "(SELECT book_uuid FROM excluded_book_ids) ORDER BY b.book_uuid"));
  std::vector<PendingTask> out;
  while (BQ_TRY(stmt.step())) {
    out.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)), BQ_TRY(stmt.optional_text(2))});
  }
  return out;
}

// The catalogue's size of the row's file; 0 (unknown) when its record
// cannot be read.
int64_t expected_size(const CloudBookBufferFile& row) {
  auto entry = json::read_text<records::CloudBookFileCatalogEntry>(row.file_json);
  return entry ? entry->size_bytes : 0;
}

Status requeue_file(db::Connection& conn, const CloudBookBufferFile& row, int64_t now) {
  if (row.staging_path && std::string_view(*row.staging_path).ends_with(kPartialSuffix)) {
    std::error_code ec;
    fs::remove(*row.staging_path, ec);
  }
  return run_bound(conn,
                   "UPDATE cloud_book_buffer_files SET status = 'queued', staging_path = NULL, "
                   "download_json = NULL, last_error = ?3, updated_at = ?4 WHERE book_uuid = ?1 "
                   "AND sha256 = ?2",
                   row.book_uuid, row.sha256, kStagedFileRefetched, now);
}

}  // namespace

Result<bool> staged_file_matches(const fs::path& path, std::string_view sha256,
                                 int64_t size_bytes) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const auto size = fs::file_size(path, ec);
  if (ec) return false;
  if (size_bytes > 0 && size != static_cast<uintmax_t>(size_bytes)) return false;
  if (sha256.empty()) return true;
  auto digest = sha256_file(path);
  if (!digest) return false;
  return *digest == sha256;
}

fs::path located_staged_file(const CloudBookBufferFile& row) {
  if (!row.staging_path || row.staging_path->empty()) return {};
  const fs::path staged(*row.staging_path);
  std::error_code ec;
  if (fs::exists(staged, ec)) return staged;
  std::string_view text(*row.staging_path);
  if (text.ends_with(kPartialSuffix) && text.size() > kPartialSuffix.size()) {
    const fs::path promoted(std::string(text.substr(0, text.size() - kPartialSuffix.size())));
    if (fs::exists(promoted, ec)) return promoted;
  }
  return {};
}

Result<BufferReconcileCounts> reconcile_cloud_book_buffers(db::Connection& conn, int64_t now) {
  BufferReconcileCounts counts;
  for (const PendingTask& task : BQ_TRY(unfinished_tasks(conn))) {
    // The import queue reads the file of a book handed to it.
    if (task.import_under_way()) continue;
    const bool interrupted = task.interrupted();
    for (const CloudBookBufferFile& row :
         BQ_TRY(load_cloud_book_buffer_files(conn, task.book_uuid))) {
      if (row.status == "downloaded") {
        const fs::path file = located_staged_file(row);
        if (!file.empty() && BQ_TRY(staged_file_matches(file, row.sha256, expected_size(row)))) {
          ++counts.verified_files;
          continue;
        }
        ++counts.refetched_files;
        BQ_CHECK(requeue_file(conn, row, now));
      } else if (interrupted && row.status != "queued") {
        BQ_CHECK(requeue_file(conn, row, now));
      }
    }
    if (!interrupted) continue;
    ++counts.recovered_tasks;
    BQ_CHECK(run_bound(conn,
                       "UPDATE cloud_book_buffer SET status = 'queued', locked_at = NULL, "
                       "next_attempt_at = NULL, completed_at = NULL, last_error = ?2, "
                       "updated_at = ?3 WHERE book_uuid = ?1",
                       task.book_uuid, kRecoveredInterruptedBufferTask, now));
  }
  return counts;
}

Result<int64_t> count_books_awaiting_download(db::Connection& conn) {
  int64_t count = 0;
  for (const PendingTask& task : BQ_TRY(unfinished_tasks(conn))) {
    if (!task.import_under_way()) ++count;
  }
  return count;
}

}  // namespace bq::sync::local_state
