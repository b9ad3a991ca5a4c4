/*
 * Reconciles a test database and real staged files once, then checks what became of them. Each
 * Case describes one book; add() writes its staged file, buffer task, file row and, where given,
 * import job, using the case name as the book uuid. The main test sets up the whole table,
 * reconciles, compares tasks, rows, disk and the awaiting count with it, and then claims until
 * nothing is left. The claims come last because claiming changes the tasks being compared. A
 * second test covers the check of a single file on its own.
 */
#include "core/sync/local_state/book_files/buffer_reconcile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/sync/local_state/book_files/buffer_claims.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/utils/sha256.h"

namespace bq::sync::local_state {
namespace {

namespace fs = std::filesystem;

// 37 bytes with no zero byte among them, since a string_view made from a literal ends at the first
// zero. Half the length, 18, decides how the damaged copies are made.
constexpr std::string_view kContent = "PK\x03\x04 the whole book, every byte of it";

// What lies on disk for a file row.
enum class Staged { kComplete, kWrongDigest, kShort, kMissing, kPromoted };

// The fields up to import_job are the state before the reconcile; those from task_after on are
// what is expected afterwards.
struct Case {
  std::string_view name;
  std::string_view task_status;
  std::string_view file_status;
  Staged staged;
  // The import job of the book, if any.
  std::optional<std::string_view> import_job;
  // After the reconcile.
  std::string_view task_after;
  std::string_view file_after;
  // Whether bytes remain on disk under either name. This is separate from the row:
  // downloading_unrecorded goes back to 'queued', yet its ".partial" file stays.
  bool file_kept;
  // Whether count_books_awaiting_download should include the book; the test adds these up to get
  // the expected total.
  bool awaiting;
};

class BufferReconcileTest : public test_support::FileDatabaseTest {
 protected:
  fs::path staging_path(std::string_view book) const {
    return dir_ / "cloud-cache" / "account" / std::string(book) / "digest" / "book.epub.partial";
  }

  void add(const Case& c, std::string_view book) {
    records::CloudBookFileCatalogEntry entry;
    entry.uuid = fmt::format("file-{}", book);
    entry.book_uuid = std::string(book);
    // The catalogue entry describes the intact content whatever the case does to the file, so a
    // damaged copy fails against it.
    entry.sha256 = sha256_hex(kContent);
    entry.size_bytes = static_cast<int64_t>(kContent.size());
    const BufferedBookFile file = buffered_book_file(entry);

    const fs::path staged = staging_path(book);
    fs::create_directories(staged.parent_path());
    std::string bytes(kContent);
    // Flips one bit of byte 18, which turns the last letter of "book" into a capital. The size
    // stays 37, so only the digest can tell the difference.
    if (c.staged == Staged::kWrongDigest) bytes[bytes.size() / 2] ^= 0x20;
    // Leaves the first 18 of 37 bytes, a download cut off halfway.
    if (c.staged == Staged::kShort) bytes.resize(bytes.size() / 2);
    if (c.staged != Staged::kMissing) {
      // Dropping the last extension gives the promoted name, "book.epub"; the row written below
      // still records the ".partial" path.
      const fs::path written =
          c.staged == Staged::kPromoted ? fs::path(staged).replace_extension() : staged;
      std::ofstream(written, std::ios::binary) << bytes;
    }
    // Only a 'downloaded' row records a staging path and download_json. For downloading_unrecorded
    // both stay NULL although the file is complete on disk.
    const bool downloaded = c.file_status == "downloaded";
    CloudBookDownloadedFile download{file, staged.string(), entry.sha256, kContent.size(), false};
    auto task = conn_.prepare(
        "INSERT INTO cloud_book_buffer(uuid, book_uuid, status, priority, locked_at, "
        "next_attempt_at, book_json, created_at, updated_at) VALUES (?1, ?2, ?3, 100, ?4, ?5, "
        "'{}', 1, ?4)");
    ASSERT_TRUE(task);
    // The lock time is 49,995, just before kNow, so a reconcile that waited for locks to grow old
    // would leave these tasks held. A failed task gets the retry time 50,600, which keeps it from
    // being claimed at 50,000.
    task->bind_all(fmt::format("task-{}", book), book, c.task_status, kNow - 5,
                   c.task_status == "failed" ? std::optional<int64_t>(kNow + 600) : std::nullopt);
    ASSERT_TRUE(task->run());
    auto row = conn_.prepare(
        "INSERT INTO cloud_book_buffer_files(uuid, book_uuid, sha256, status, staging_path, "
        "download_json, file_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)");
    ASSERT_TRUE(row);
    row->bind_all(
        fmt::format("row-{}", book), book, entry.sha256, c.file_status,
        downloaded ? std::optional<std::string>(staged.string()) : std::nullopt,
        downloaded ? std::optional<std::string>(downloaded_file_json(download)) : std::nullopt,
        file.json);
    ASSERT_TRUE(row->run());
    if (c.import_job) {
      exec(fmt::format(
          "INSERT INTO book_import_jobs(uuid, book_uuid, source_kind, input_json, status, "
          "queued_at, updated_at) VALUES ('job-{0}', '{0}', 'cloud_buffer', '{{}}', '{1}', 1, 1)",
          book, *c.import_job));
    }
  }

  static constexpr int64_t kNow = 50'000;
};

// What a run finds after another was killed at each point of a download,
// and what it makes of it: the dead run's tasks are claimable at once, a
// verified staged file is kept for the import, any other is fetched again.
TEST_F(BufferReconcileTest, TasksAndStagedFilesLeftByAGoneRun) {
  // Two rows show the role of the import job: a queued one leaves task and file as they are, while
  // a failed one with a short file sends only the file row back to 'queued' and the task stays
  // 'restoring'.
  const Case cases[] = {
      {"ready_complete",
       "ready",
       "downloaded",
       Staged::kComplete,
       {},
       "queued",
       "downloaded",
       true,
       true},
      {"ready_wrong_digest",
       "ready",
       "downloaded",
       Staged::kWrongDigest,
       {},
       "queued",
       "queued",
       false,
       true},
      {"ready_short", "ready", "downloaded", Staged::kShort, {}, "queued", "queued", false, true},
      {"ready_missing",
       "ready",
       "downloaded",
       Staged::kMissing,
       {},
       "queued",
       "queued",
       false,
       true},
      {"downloading_unrecorded",
       "downloading",
       "downloading",
       Staged::kComplete,
       {},
       "queued",
       "queued",
       true,
       true},
      {"downloading_recorded",
       "downloading",
       "downloaded",
       Staged::kComplete,
       {},
       "queued",
       "downloaded",
       true,
       true},
      {"restoring_no_job_promoted",
       "restoring",
       "downloaded",
       Staged::kPromoted,
       {},
       "queued",
       "downloaded",
       true,
       true},
      {"restoring_job_queued", "restoring", "downloaded", Staged::kComplete, "queued", "restoring",
       "downloaded", true, false},
      {"restoring_job_failed_short", "restoring", "downloaded", Staged::kShort, "failed",
       "restoring", "queued", false, true},
      {"failed_wrong_digest",
       "failed",
       "downloaded",
       Staged::kWrongDigest,
       {},
       "failed",
       "queued",
       false,
       true},
      {"done", "done", "downloaded", Staged::kComplete, {}, "done", "downloaded", true, false},
      {"local_only_ready",
       "ready",
       "downloaded",
       Staged::kShort,
       {},
       "ready",
       "downloaded",
       true,
       false},
  };
  for (const Case& c : cases) add(c, c.name);
  // The staged file of this book is short, so an unchanged row proves that the book was passed
  // over and not merely found to be in order.
  exec("INSERT INTO local_only_books VALUES ('local_only_ready')");

  auto counts = reconcile_cloud_book_buffers(conn_, kNow);
  ASSERT_TRUE(counts) << counts.error().display();
  // Four 'ready' tasks, two 'downloading' ones and the 'restoring' one without a job;
  // local_only_ready is not among them.
  EXPECT_EQ(counts->recovered_tasks, 7);
  // ready_complete, downloading_recorded and restoring_no_job_promoted. The complete file of
  // restoring_job_queued is not counted, as the import queue has that book.
  EXPECT_EQ(counts->verified_files, 3);
  // Three damaged or missing files of 'ready' tasks, plus restoring_job_failed_short and
  // failed_wrong_digest, whose tasks keep their status.
  EXPECT_EQ(counts->refetched_files, 5);

  int64_t awaiting = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string book(c.name);
    EXPECT_EQ(
        text(fmt::format("SELECT status FROM cloud_book_buffer WHERE book_uuid = '{}'", book)),
        c.task_after);
    EXPECT_EQ(text(fmt::format("SELECT status FROM cloud_book_buffer_files WHERE book_uuid = '{}'",
                               book)),
              c.file_after);
    const fs::path staged = staging_path(book);
    // Looks for both names, because a promoted file no longer has the ".partial" one.
    const bool on_disk = fs::exists(staged) || fs::exists(fs::path(staged).replace_extension());
    EXPECT_EQ(on_disk, c.file_kept && c.staged != Staged::kMissing);
    if (c.file_after == "queued") {
      // A row to be fetched again must not point at an earlier download, so both columns have to
      // be NULL or empty.
      EXPECT_EQ(
          text(fmt::format("SELECT coalesce(staging_path, '') || coalesce(download_json, '') FROM "
                           "cloud_book_buffer_files WHERE book_uuid = '{}'",
                           book)),
          "");
    }
    if (c.awaiting) ++awaiting;
  }
  auto left = count_books_awaiting_download(conn_);
  ASSERT_TRUE(left) << left.error().display();
  EXPECT_EQ(*left, awaiting);

  // Every task the dead run held is claimed now, not ten minutes later.
  std::set<std::string> claimed;
  // Ends at the first empty answer, so it relies on each claim making its task unclaimable at the
  // same kNow.
  for (;;) {
    auto next = claim_next_cloud_book_buffer(conn_, kNow);
    ASSERT_TRUE(next) << next.error().display();
    if (!*next) break;
    claimed.insert((*next)->book_uuid);
  }
  // These are the seven recovered tasks. failed_wrong_digest still waits for its retry time, and
  // the 'restoring' tasks with a job, the finished one and the local-only one are not offered.
  EXPECT_EQ(claimed, (std::set<std::string>{"ready_complete", "ready_wrong_digest", "ready_short",
                                            "ready_missing", "downloading_unrecorded",
                                            "downloading_recorded", "restoring_no_job_promoted"}));
}

// The file check itself: the digest decides, and a file of the right size
// with other bytes, a directory or a missing path is never taken.
TEST_F(BufferReconcileTest, StagedFileMatchesOnlyTheCatalogueObject) {
  const fs::path file = dir_ / "book.epub.partial";
  std::ofstream(file, std::ios::binary) << kContent;
  const std::string digest = sha256_hex(kContent);
  const int64_t size = static_cast<int64_t>(kContent.size());
  // Size 0 stands for unknown, so the second entry passes on its digest alone. The directory is
  // also given size 0, which leaves its not being a regular file as a reason to refuse it whatever
  // size it reports.
  struct {
    fs::path path;
    std::string sha256;
    int64_t size;
    bool matches;
  } const checks[] = {
      {file, digest, size, true},      {file, digest, 0, true},
      {file, digest, size + 1, false}, {file, sha256_hex("other bytes"), size, false},
      {dir_, digest, 0, false},        {dir_ / "missing.partial", digest, size, false},
  };
  for (const auto& check : checks) {
    auto matched = staged_file_matches(check.path, check.sha256, check.size);
    // A mismatch or a missing file has to arrive as a false value, not as an error.
    ASSERT_TRUE(matched) << matched.error().display();
    EXPECT_EQ(*matched, check.matches) << check.path << " " << check.size;
  }
}

}  // namespace
}  // namespace bq::sync::local_state
