/*
 * Drives the index job queue through its life against a test database: enqueue, claim, completion,
 * failure with retries, cancellation and start-up recovery. Times are small made-up numbers passed
 * to each call, so delays are checked without waiting. The fixture's helpers unwrap results for
 * the common path, while the tests call the functions directly where an empty or false result is
 * expected. States that would take many steps to reach are written straight into the table with
 * SQL.
 */
#include "core/db/rows/jobs/index_job_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

// Each helper records a failed expectation and then returns an empty job instead of dereferencing
// a missing one, so the test runs on and later checks may fail as a consequence.
class IndexJobRowsTest : public test_support::LibraryTest {
 protected:
  BookIndexJob enqueue(std::string_view book, int64_t now, bool force = false,
                       std::string_view kind = "book_index", std::string_view dir = "/app") {
    auto job = enqueue_book_index_job(conn_, book, dir, kind, now, force);
    EXPECT_TRUE(job) << job.error().display();
    return job ? *job : BookIndexJob{};
  }
  BookIndexJob claim(int64_t now, std::optional<std::string> book = std::nullopt) {
    auto job = claim_due_book_index_job(conn_, now, book);
    EXPECT_TRUE(job && *job);
    return job && *job ? **job : BookIndexJob{};
  }
  // Checks that the call succeeded, not that it changed the row, so it also serves for overtaken
  // attempts. `may_retry` keeps its default of true.
  BookIndexJob fail_attempt(const BookIndexJob& job, int64_t now) {
    auto after = record_book_index_attempt_failure(conn_, job.uuid, job.generation, "boom",
                                                   std::nullopt, now);
    EXPECT_TRUE(after) << after.error().display();
    return after ? *after : BookIndexJob{};
  }
};

TEST_F(IndexJobRowsTest, EnqueueUpsertKeepsOrResetsTheJob) {
  const BookIndexJob first = enqueue("b1", 100);
  EXPECT_EQ(first.status, "queued");
  EXPECT_EQ(first.max_attempts, 3);
  EXPECT_EQ(first.generation, 1);
  EXPECT_EQ(first.queue_position, 1);
  EXPECT_EQ(first.uuid.size(), 36u);

  // Without force a queued job keeps its place, its queued time and its generation; the directory,
  // the kind and updated_at follow the new call.
  const BookIndexJob second = enqueue("b1", 200, false, "text_epub_upgrade", "/new");
  EXPECT_EQ(second.uuid, first.uuid);
  EXPECT_EQ(second.queued_at, 100);
  EXPECT_EQ(second.queue_position, 1);
  EXPECT_EQ(second.work_kind, "book_index_rebuild");
  EXPECT_EQ(second.app_directory, "/new");
  EXPECT_EQ(second.updated_at, 200);
  EXPECT_EQ(second.generation, 1);

  const BookIndexJob running = claim(300);
  ASSERT_TRUE(*complete_book_index_job(conn_, running.uuid, running.generation, 310));
  // The done row itself still holds position 1, so MAX + 1 gives 2 although no other job exists.
  const BookIndexJob requeued = enqueue("b1", 400);
  EXPECT_EQ(requeued.status, "queued");
  EXPECT_EQ(requeued.attempt_count, 0);
  EXPECT_EQ(requeued.queue_position, 2);
  EXPECT_EQ(requeued.queued_at, 400);
  EXPECT_EQ(requeued.completed_at, std::nullopt);
  EXPECT_EQ(requeued.generation, 2);

  // An ordinary enqueue must not revive a failed job. The forced one does, taking the generation
  // from 2 to 3.
  exec("UPDATE book_index_jobs SET status = 'failed', last_error = 'x'");
  EXPECT_EQ(enqueue("b1", 500).status, "failed");
  const BookIndexJob forced = enqueue("b1", 600, true);
  EXPECT_EQ(forced.status, "queued");
  EXPECT_EQ(forced.last_error, std::nullopt);
  EXPECT_EQ(forced.generation, 3);
}

// Follows one job through its three attempts: claimed at 100 and due again at 110, claimed at 110
// and due at 140, claimed at 140 and failed for good.
TEST_F(IndexJobRowsTest, FailuresRetryAfterTenThenThirtySecondsThenFail) {
  enqueue("b1", 1);
  BookIndexJob job = claim(100);
  EXPECT_EQ(job.attempt_count, 1);
  job = fail_attempt(job, 100);
  EXPECT_EQ(job.status, "retry_wait");
  EXPECT_EQ(job.next_attempt_at, 110);
  EXPECT_EQ(*earliest_book_index_retry_at(conn_), 110);
  EXPECT_TRUE(*has_active_book_index_jobs(conn_));

  // Not due before its time, neither in general nor for its book.
  EXPECT_FALSE(*claim_due_book_index_job(conn_, 109, std::nullopt));
  EXPECT_FALSE(*claim_due_book_index_job(conn_, 109, std::string("b1")));
  job = fail_attempt(claim(110, "b1"), 110);
  EXPECT_EQ(job.status, "retry_wait");
  EXPECT_EQ(job.next_attempt_at, 140);

  // The third attempt uses up max_attempts, so completed_at is set and no retry time remains.
  job = fail_attempt(claim(140), 140);
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.next_attempt_at, std::nullopt);
  EXPECT_EQ(job.completed_at, 140);
  EXPECT_EQ(job.last_error, "boom");
  EXPECT_EQ(*earliest_book_index_retry_at(conn_), std::nullopt);
  EXPECT_FALSE(*has_active_book_index_jobs(conn_));

  auto missing = record_book_index_attempt_failure(conn_, "nope", 1, "x", std::nullopt, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "book index job missing");
}

// A report must carry the current generation to count. The job starts at 1, cancelling makes it 2,
// the next enqueue 3 and the forced one 4, so both earlier claims are out of date when they
// report.
TEST_F(IndexJobRowsTest, OvertakenAttemptsAreDropped) {
  enqueue("b1", 1);
  const BookIndexJob running = claim(10);
  ASSERT_TRUE(cancel_book_index_job(conn_, "b1", 20));
  EXPECT_FALSE(*complete_book_index_job(conn_, running.uuid, running.generation, 30));
  // The late failure still returns successfully, but with the canceled row; updated_at of 20
  // rather than 30 shows that nothing was written.
  const BookIndexJob after = fail_attempt(running, 30);
  EXPECT_EQ(after.status, "canceled");
  EXPECT_EQ(after.generation, running.generation + 1);
  EXPECT_EQ(after.updated_at, 20);

  // A canceled job is queued again by an ordinary enqueue; a forced enqueue
  // of a running job overtakes its attempt.
  EXPECT_EQ(enqueue("b1", 40).status, "queued");
  const BookIndexJob rerun = claim(50);
  EXPECT_EQ(enqueue("b1", 60, true).generation, rerun.generation + 1);
  EXPECT_FALSE(*complete_book_index_job(conn_, rerun.uuid, rerun.generation, 70));

  // Cancelling leaves a done job and a missing one alone.
  enqueue("b2", 1);
  const BookIndexJob b2 = claim(80, "b2");
  ASSERT_TRUE(*complete_book_index_job(conn_, b2.uuid, b2.generation, 90));
  ASSERT_TRUE(cancel_book_index_job(conn_, "b2", 95));
  ASSERT_TRUE(cancel_book_index_job(conn_, "none", 95));
  EXPECT_EQ((*get_book_index_job_for_book(conn_, "b2"))->status, "done");
}

// Sets up one job for each case of the recovery: running, waiting for a retry, queued under the
// right directory, queued under an old one, and failed.
TEST_F(IndexJobRowsTest, StartupRecoveryRequeuesInterruptedJobs) {
  enqueue("run", 1);
  enqueue("wait", 2);
  enqueue("queued_here", 3);
  enqueue("queued_elsewhere", 4, false, "book_index", "/old");
  enqueue("failed", 5);
  claim(10, "run");
  // Raised by hand so that giving the attempt back shows as 2 to 1, apart from the floor at 0.
  exec("UPDATE book_index_jobs SET attempt_count = 2 WHERE book_uuid = 'run'");
  fail_attempt(claim(10, "wait"), 10);
  exec(
      "UPDATE book_index_jobs SET status = 'failed', app_directory = '/old' "
      "WHERE book_uuid = 'failed'");

  // The three are 'run', 'wait' and 'queued_elsewhere'.
  auto changed = recover_book_index_jobs_at_startup(conn_, "/app", 20);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 3);
  const auto run = **get_book_index_job_for_book(conn_, "run");
  EXPECT_EQ(run.status, "queued");
  EXPECT_EQ(run.attempt_count, 1);
  EXPECT_EQ(run.last_error, kRecoveredIndexTaskError);
  EXPECT_EQ(run.claimed_at, std::nullopt);
  const auto wait = **get_book_index_job_for_book(conn_, "wait");
  EXPECT_EQ(wait.status, "queued");
  // Its attempt had really ended in failure, so it is not given back and the error text stays.
  EXPECT_EQ(wait.attempt_count, 1);
  EXPECT_EQ(wait.last_error, "boom");
  EXPECT_EQ(wait.next_attempt_at, std::nullopt);
  EXPECT_EQ((**get_book_index_job_for_book(conn_, "queued_elsewhere")).app_directory, "/app");
  // Still the time of its enqueue, which proves that the recovery passed this row by.
  EXPECT_EQ((**get_book_index_job_for_book(conn_, "queued_here")).updated_at, 3);
  EXPECT_EQ((**get_book_index_job_for_book(conn_, "failed")).app_directory, "/old");
}

// 'b2' goes first by its earlier queued time. The other two tie at 5, and their queue positions 1
// and 2 put 'b3' before 'b1', against the order of their names.
TEST_F(IndexJobRowsTest, ClaimTakesDueJobsInQueueOrder) {
  enqueue("b3", 5);
  enqueue("b1", 5);
  enqueue("b2", 4);
  EXPECT_EQ(claim(10).book_uuid, "b2");
  EXPECT_EQ(claim(10).book_uuid, "b3");
  EXPECT_EQ(claim(10).book_uuid, "b1");
  EXPECT_FALSE(*claim_due_book_index_job(conn_, 10, std::nullopt));
}

// The books of the current run of indexing are counted: a book indexed
// earlier is not among them; one waiting for its retry still is; nothing
// is said once no book waits.
TEST_F(IndexJobRowsTest, ProgressCountsTheBooksQueuedTogether) {
  const auto progress = [&] {
    auto p = book_index_progress(conn_);
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : std::nullopt;
  };
  // Claims whichever job is first in the queue and completes it in the same second. ASSERT_TRUE
  // needs a function returning void, and on failure it leaves the lambda, not the test.
  const auto finish = [&](int64_t at) {
    const BookIndexJob job = claim(at);
    ASSERT_TRUE(*complete_book_index_job(conn_, job.uuid, job.generation, at));
  };
  EXPECT_EQ(progress(), std::nullopt);
  enqueue("earlier", 10);
  finish(20);
  EXPECT_EQ(progress(), std::nullopt);

  // The four are queued at 100 to 103. The book completed at 20 lies before 100 and is not
  // counted.
  for (int i = 0; i < 4; ++i) enqueue(fmt::format("b{}", i), 100 + i);
  EXPECT_EQ(progress(), (BookIndexProgress{0, 4}));
  finish(110);
  finish(111);
  EXPECT_EQ(progress(), (BookIndexProgress{2, 4}));
  // This claims 'b2', whose failure at 112 makes it due again at 122. The finish at 113 therefore
  // takes 'b3' and leaves 'b2' as the one job still active.
  const BookIndexJob failing = claim(112);
  fail_attempt(failing, 112);
  EXPECT_EQ(progress(), (BookIndexProgress{2, 4})) << "a retry still to come";
  finish(113);
  EXPECT_EQ(progress(), (BookIndexProgress{3, 4}));
  // A failed job is no longer active, so the progress disappears instead of stopping at 3 of 4.
  exec("UPDATE book_index_jobs SET status = 'failed' WHERE status = 'retry_wait'");
  EXPECT_EQ(progress(), std::nullopt);
}

// 'read' comes first as the one book with a reading time; 'new' precedes 'old' because it was
// added later, 5 against 2. The path of 'new' is three spaces and counts as no path.
TEST_F(IndexJobRowsTest, IndexStatesOfEveryBook) {
  exec(
      "INSERT INTO books (uuid, title, path, added_at) VALUES ('read', 'R', 'a.epub', 1), "
      "('new', 'N', '   ', 5), ('old', 'O', 'b.epub', 2)");
  exec(
      "INSERT INTO book_stats (book_uuid, last_read_at, total_readable_chars, updated_at) "
      "VALUES ('read', 100, 50, 1)");
  enqueue("old", 1);
  exec("UPDATE book_index_jobs SET status = 'failed', last_error = 'bad' WHERE book_uuid = 'old'");
  enqueue("read", 1);
  // Gives a queued job an error text, to check that the listing shows errors of failed jobs alone.
  exec("UPDATE book_index_jobs SET last_error = 'kept back' WHERE book_uuid = 'read'");
  auto states = list_book_index_states(conn_);
  ASSERT_TRUE(states) << states.error().display();
  ASSERT_EQ(states->size(), 3u);
  EXPECT_EQ((*states)[0], (BookIndexState{"read", true, true, "queued", std::nullopt, 1}));
  EXPECT_EQ((*states)[1],
            (BookIndexState{"new", false, false, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ((*states)[2], (BookIndexState{"old", true, false, "failed", "bad", 1}));
}

}  // namespace
}  // namespace bq::db
