/*
 * Runs the heartbeat against a database file with one lease row: run 'run', generation 3,
 * heartbeat at 100. Two kinds of time are in play: the stamps come from a clock the test sets,
 * while intervals and the give-up time pass in real time. What the background thread does is
 * therefore polled for with a bounded wait. The thread itself is recognised by its name under
 * /proc, which ties these tests to Linux.
 */
#include "core/sync/local_state/run_lease_heartbeat.h"

#include <gmock/gmock.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/runtime/runtime.h"
#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

using namespace std::chrono_literals;

std::set<std::string> thread_names_of_this_process() {
  std::set<std::string> names;
  // Each entry is one thread of the process. A thread that ends between the listing and the open
  // adds an empty name, which matches nothing looked up here.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

class RunLeaseHeartbeatTest : public test_support::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    exec(
        "INSERT INTO cloud_sync_run_leases(account_key, run_id, acquired_at, heartbeat_at, "
        "stale_after, generation) VALUES ('acct', 'run', 100, 100, 120, 3)");
  }
  RunLeaseHeartbeatTiming timing(std::chrono::milliseconds interval,
                                 std::chrono::milliseconds give_up = 90s) {
    // The heartbeat thread calls this lambda, which reads the fixture's clock; the handles are
    // locals of the test bodies, so their threads are joined before the fixture goes.
    return RunLeaseHeartbeatTiming{interval, give_up, [this] { return clock_.load(); }};
  }
  int64_t heartbeat_at() { return integer("SELECT heartbeat_at FROM cloud_sync_run_leases"); }
  template <class Pred>
  bool eventually(Pred pred) {
    // Polls for about 5 seconds (500 times 10 milliseconds), then looks one last time.
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return pred();
  }

  std::atomic<int64_t> clock_{200};
};

TEST_F(RunLeaseHeartbeatTest, RefusesBadTokensAndLeasesAlreadyLost) {
  struct Case {
    const char* name;
    std::string account;
    std::string run;
    int64_t generation;
    std::string_view error;
  };
  // The first three cases fail the argument check; the last two reach the database, where the row
  // of 'run' at generation 3 does not match.
  const Case cases[] = {
      {"generation 0", "acct", "run", 0, kInvalidHeartbeatToken},
      {"blank account", " ", "run", 3, kInvalidHeartbeatToken},
      {"blank run", "acct", "", 3, kInvalidHeartbeatToken},
      {"taken over", "acct", "run", 2, kLeaseLostBeforeHeartbeat},
      {"another run", "acct", "other", 3, kLeaseLostBeforeHeartbeat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hb =
        spawn_run_lease_heartbeat(database_path(), c.account, c.run, c.generation, timing(10ms));
    ASSERT_FALSE(hb);
    EXPECT_EQ(hb.error().message, c.error);
  }
  EXPECT_EQ(heartbeat_at(), 100);
}

TEST_F(RunLeaseHeartbeatTest, KeepsTheLeaseFreshUntilStoppedAndWritesNothingAfter) {
  auto hb = spawn_run_lease_heartbeat(database_path(), " acct ", "run", 3, timing(10ms));
  ASSERT_TRUE(hb) << hb.error().chain();
  // No polling is needed: the first beat is written before spawn returns.
  EXPECT_EQ(heartbeat_at(), 200);
  clock_ = 250;
  EXPECT_TRUE(eventually([&] { return heartbeat_at() == 250; }));
  EXPECT_TRUE(hb->is_alive());
  EXPECT_TRUE(hb->lease().lease_held());
  hb->stop();
  // The heartbeat's thread, the lease's only writer, is gone.
  ASSERT_FALSE(thread_names_of_this_process().count("bq-lease-beat"));
  clock_ = 300;
  EXPECT_EQ(heartbeat_at(), 250);
}

TEST_F(RunLeaseHeartbeatTest, ALeaseTakenOverIsLostAtTheNextHeartbeat) {
  auto hb = spawn_run_lease_heartbeat(database_path(), "acct", "run", 3, timing(10ms));
  ASSERT_TRUE(hb);
  // The next beat matches no row and ends the lease at once; waiting for the 90 second give-up
  // time would outlast the polling.
  exec("UPDATE cloud_sync_run_leases SET run_id = 'other', generation = 4");
  EXPECT_TRUE(eventually([&] { return !hb->is_alive(); }));
}

TEST_F(RunLeaseHeartbeatTest, FailingHeartbeatsLoseTheLeaseOnlyAfterTheGiveUpTime) {
  auto hb = spawn_run_lease_heartbeat(database_path(), "acct", "run", 3, timing(10ms, 400ms));
  ASSERT_TRUE(hb);
  // Each update now raises an error, so beats fail instead of answering false, and the loop keeps
  // retrying until the 400 milliseconds are over.
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON cloud_sync_run_leases "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  const auto failing_since = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return !hb->is_alive(); }));
  // The last good beat may lie slightly before failing_since, so the measured time can fall a
  // little short of 400 milliseconds.
  EXPECT_GE(std::chrono::steady_clock::now() - failing_since, 350ms);
}

TEST_F(RunLeaseHeartbeatTest, DroppingTheHandleEndsALongWaitAtOnce) {
  auto hb = spawn_run_lease_heartbeat(database_path(), "acct", "run", 3, timing(60s));
  ASSERT_TRUE(hb);
  const auto before = std::chrono::steady_clock::now();
  { auto dropped = std::move(*hb); }
  // The interval is 60 seconds, so finishing within 5 shows that the stop interrupted the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_FALSE(hb->is_alive());
}

// The program's blocking pool is kept busy with work that does not end while
// the lease is held: the heartbeat still beats, on its own named thread.
TEST_F(RunLeaseHeartbeatTest, BeatsOnANamedThreadOfItsOwnWhileTheBlockingPoolIsBusy) {
  app::runtime::Runtime runtime({.task_threads = 2, .blocking_threads = 2, .io_threads = 1});
  std::mutex block;
  std::unique_lock hold(block);
  std::atomic<int> busy{0};
  // Four tasks meet two blocking threads: two block on the mutex and the others stay queued, so
  // `busy` settles at 2.
  for (int i = 0; i < 4; ++i) {
    runtime.post_blocking(
        [&] {
          ++busy;
          std::lock_guard wait(block);
        },
        [](std::optional<std::string>) {});
  }
  ASSERT_TRUE(eventually([&] { return busy.load() == 2; }));

  auto hb = spawn_run_lease_heartbeat(database_path(), "acct", "run", 3, timing(10ms));
  ASSERT_TRUE(hb);
  EXPECT_TRUE(thread_names_of_this_process().count("bq-lease-beat"));
  // Each new stamp can reach the row only through a further beat, so three in turn show the thread
  // still beating.
  for (const int64_t at : {260, 320, 380}) {
    clock_ = at;
    EXPECT_TRUE(eventually([&] { return heartbeat_at() == at; })) << at;
  }
  EXPECT_TRUE(hb->is_alive());
  hb->stop();
  EXPECT_FALSE(thread_names_of_this_process().count("bq-lease-beat"));
  // The tasks refer to `block` and `busy`, which are destroyed before `runtime`; they are let go
  // and the runtime is shut down while both still exist.
  hold.unlock();
  runtime.shutdown();
}

}  // namespace
}  // namespace bq::sync::local_state
