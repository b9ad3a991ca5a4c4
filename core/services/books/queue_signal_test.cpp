/*
 * Drives the run flags through their transitions on a fresh state in a single thread, calling
 * request, begin and finish directly where a worker would.
 */
#include "core/services/books/queue_signal.h"

#include <gtest/gtest.h>

#include <chrono>

namespace bq::books {
namespace {

TEST(QueueSignalTest, ImportDrainWalksItsStates) {
  BookImportRuntimeState s;
  EXPECT_FALSE(import_queue_busy(s));
  EXPECT_EQ(request_import_drain(s), QueueWake::Spawn);
  EXPECT_EQ(request_import_drain(s), QueueWake::Active);  // scheduled: one task only
  EXPECT_TRUE(import_queue_busy(s));
  EXPECT_TRUE(begin_import_drain(s));
  EXPECT_FALSE(begin_import_drain(s));  // already running, nothing changes
  EXPECT_EQ(request_import_drain(s), QueueWake::Active);
  EXPECT_TRUE(finish_import_drain(s));  // rerun asked: same task runs again
  // The finish has scheduled the rerun itself, so the next begin succeeds without a new request.
  EXPECT_TRUE(s.import_drain.scheduled);
  EXPECT_TRUE(begin_import_drain(s));
  EXPECT_EQ(request_import_drain(s), QueueWake::Active);
  EXPECT_TRUE(finish_import_drain(s));  // a request during the rerun gives one more
  EXPECT_TRUE(begin_import_drain(s));
  EXPECT_FALSE(finish_import_drain(s));
  EXPECT_FALSE(import_queue_busy(s));
  EXPECT_EQ(request_import_drain(s), QueueWake::Spawn);
}

TEST(QueueSignalTest, CancelledIndexRequestLetsTheNextOneSpawn) {
  BookImportRuntimeState s;
  EXPECT_EQ(request_index_work(s), QueueWake::Spawn);
  // Without the cancel the schedule would stand and the second request would answer Active.
  cancel_index_request(s);
  EXPECT_EQ(request_index_work(s), QueueWake::Spawn);
  ASSERT_TRUE(begin_index_worker(s));
  EXPECT_EQ(request_index_work(s), QueueWake::Active);
  cancel_index_request(s);  // a running worker keeps its flags
  EXPECT_TRUE(s.index_worker.running);
  EXPECT_TRUE(s.index_worker.rerun_requested);
  EXPECT_TRUE(finish_index_worker(s));
}

TEST(QueueSignalTest, AStopRefusesNewRunsAndEndsWaitsAtOnce) {
  BookImportRuntimeState s;
  request_queue_stop(s);
  EXPECT_TRUE(queue_stop_requested(s));
  EXPECT_EQ(request_import_drain(s), QueueWake::None);
  EXPECT_FALSE(begin_import_drain(s));
  EXPECT_EQ(request_index_work(s), QueueWake::None);
  EXPECT_FALSE(begin_index_worker(s));
  const auto start = std::chrono::steady_clock::now();
  // The wait asks for 60 seconds but has to return at once because stopping is already set. The
  // limit of 5 seconds tells the two apart and leaves room for a slow machine.
  wait_for_index_wakeup(s, 60, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(QueueSignalTest, NoReadingSessionMeansNoActiveBook) {
  // The session runtime pointer is null by default, so the answer comes before a lock is tried.
  BookImportRuntimeState s;
  EXPECT_EQ(active_reading_book_uuid(s), std::nullopt);
}

}  // namespace
}  // namespace bq::books
