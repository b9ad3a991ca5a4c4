/*
 * Runs retries and clearing against a real database and data folder from the shared fixture,
 * setting job states directly with SQL. The cases check which statuses can be retried, what a
 * retry resets or keeps, and which rows and files outlive a clear.
 */
#include "core/services/books/retry_clear.h"

#include <gtest/gtest.h>

#include "core/db/rows/jobs/index_job_rows.h"
#include "testing/books/books_test_support.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;

class RetryClearTest : public test_support::BookImportTest {};

TEST_F(RetryClearTest, ImportRetryRequeuesAtTheEndAndKeepsTheAttemptCount) {
  const std::string queued = enqueue_file("q.epub", "q", "Q.epub");
  // The job is still queued, a status the retry does not accept; an unknown book is refused in the
  // same way.
  auto refused = retry_book_job(runtime_, conn_, queued, 50);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "book job is not retryable");
  EXPECT_FALSE(retry_book_job(runtime_, conn_, "absent", 50));

  const std::string stuck = enqueue_file("s.epub", "s", "S.epub");
  exec(
      "UPDATE book_import_jobs SET status = 'ingesting', attempt_count = 3, ingest_started_at "
      "= 5 WHERE book_uuid = '" +
      stuck + "'");
  auto retried = retry_book_job(runtime_, conn_, stuck, 60);
  ASSERT_TRUE(retried) << retried.error().chain();
  ASSERT_EQ(retried->jobs.size(), 1u);
  EXPECT_EQ(retried->jobs[0].status, "queued");
  EXPECT_EQ(retried->jobs[0].attempt_count, 3);
  // The two enqueued jobs hold places 1 and 2, so the retried one moves from 2 to 3, behind the
  // job that was waiting before it.
  EXPECT_EQ(retried->jobs[0].queue_position, 3);
  EXPECT_EQ(retried->jobs[0].queued_at, 60);
  EXPECT_EQ(retried->jobs[0].ingest_started_at, std::nullopt);
}

TEST_F(RetryClearTest, OnlyFailedIndexJobsAreRetried) {
  exec("INSERT INTO books (uuid, title, path) VALUES ('b', 'T', 'src/x')");
  ASSERT_TRUE(db::enqueue_book_index_job(conn_, "b", dir_.string(), "book_index", 1, false));
  // A job waiting for its next attempt has not failed for good, so a manual retry refuses it.
  exec("UPDATE book_index_jobs SET status = 'retry_wait'");
  auto refused = retry_book_index_job(runtime_, conn_, "b", 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "book index job is not retryable");
  exec("UPDATE book_index_jobs SET status = 'failed', attempt_count = 3");
  ASSERT_TRUE(clear_failed_book_jobs(conn_, dir_, 6));
  // Clearing stamps the row with its own time, 6, and leaves the status at failed, which is why
  // the retry below still finds the job.
  EXPECT_EQ(integer("SELECT dismissed_at FROM book_index_jobs"), 6);
  auto wake = retry_book_index_job(runtime_, conn_, "b", 7);
  ASSERT_TRUE(wake) << wake.error().chain();
  // The refused retry above signalled nothing, so this is the first request and it has to spawn
  // the worker.
  EXPECT_EQ(*wake, QueueWake::Spawn);
  EXPECT_EQ(text("SELECT status FROM book_index_jobs"), "queued");
  EXPECT_EQ(integer("SELECT attempt_count FROM book_index_jobs"), 0);
  EXPECT_EQ(integer("SELECT dismissed_at FROM book_index_jobs"), std::nullopt);
}

TEST_F(RetryClearTest, ClearRemovesFailedJobsAndOnlyTheirUnsharedStagedFiles) {
  const std::string failed = enqueue_file("f.epub", "f", "F.epub");
  exec("UPDATE book_import_jobs SET status = 'failed' WHERE book_uuid = '" + failed + "'");
  // Another failed job whose staged file a queued job still uses.
  const std::string shared = enqueue_file("shared.epub", "shared", "S.epub");
  exec("UPDATE book_import_jobs SET status = 'failed' WHERE book_uuid = '" + shared + "'");
  const std::string queued = enqueue_file("other.epub", "other", "O.epub");
  // Points the queued job at the other job's staged file, giving that file one user that is
  // cleared and one that stays.
  exec(
      "UPDATE book_import_jobs SET input_json = json_set(input_json, '$.incoming_source_path', "
      "'src/incoming/shared.epub') WHERE book_uuid = '" +
      queued + "'");
  // A failed job naming a file outside the staging folder.
  fs::create_directories(dir_ / "md");
  std::ofstream(dir_ / "md" / "keep.md") << "keep";
  // The row is written by hand to hold a path outside the staging folder, which is what the prefix
  // check has to catch.
  exec(
      "INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, status, "
      "queued_at, updated_at) VALUES ('o', 'outside', 'local', '{\"source_kind\":\"local\","
      "\"app_directory\":\"" +
      dir_.string() +
      "\",\"incoming_source_path\":\"md/keep.md\"}', "
      "'failed', 1, 1)");
  ASSERT_TRUE(clear_failed_book_jobs(conn_, dir_, 9));
  // All three failed rows go, the one with the outside file included; the queued job is the one
  // left.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_import_jobs"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "src/incoming/f.epub"));
  // Kept because the queued job still names it, while f.epub had no other user.
  EXPECT_TRUE(fs::exists(dir_ / "src/incoming/shared.epub"));
  EXPECT_TRUE(fs::exists(dir_ / "md/keep.md"));
}

}  // namespace
}  // namespace bq::books
