#include "core/sync/local_state/run_lease_heartbeat.h"

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

using namespace std::chrono_literals;

// Runs each task on a thread of the test, joined when the runner goes; its
// stop hooks run on `shutdown`, as the runtime's do.
class ThreadRunner final : public BackgroundTaskRunner {
 public:
  ~ThreadRunner() override {
    for (auto& t : threads_) t.join();
  }
  bool refuse = false;
  bool drop_unrun = false;
  Status run_blocking(std::function<void()> task, std::function<void()> done) override {
    if (refuse) {
      done();
      return fail("runtime stopped");
    }
    if (drop_unrun) {
      done();
      return {};
    }
    threads_.emplace_back([task = std::move(task), done = std::move(done)] {
      task();
      done();
    });
    return {};
  }
  void add_stop_hook(std::function<void()> hook) override {
    std::lock_guard lock(mutex_);
    hooks_.push_back(std::move(hook));
  }
  void shutdown() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(mutex_);
      hooks.swap(hooks_);
    }
    for (auto& hook : hooks) hook();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> hooks_;
  std::vector<std::thread> threads_;
};

class RunLeaseHeartbeatTest : public test_support::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    exec("INSERT INTO cloud_sync_run_leases VALUES ('acct', 'run', 100, 100, 120, 3)");
  }
  RunLeaseHeartbeatTiming timing(std::chrono::milliseconds interval,
                                 std::chrono::milliseconds give_up = 90s) {
    return RunLeaseHeartbeatTiming{interval, give_up, [this] { return clock_.load(); }};
  }
  int64_t heartbeat_at() { return integer("SELECT heartbeat_at FROM cloud_sync_run_leases"); }
  template <class Pred>
  bool eventually(Pred pred) {
    for (int i = 0; i < 500; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return pred();
  }

  std::atomic<int64_t> clock_{200};
  ThreadRunner runner_;
};

TEST_F(RunLeaseHeartbeatTest, RefusesBadTokensAndLeasesAlreadyLost) {
  struct Case {
    const char* name;
    std::string account;
    std::string run;
    int64_t generation;
    std::string_view error;
  };
  const Case cases[] = {
      {"generation 0", "acct", "run", 0, kInvalidHeartbeatToken},
      {"blank account", " ", "run", 3, kInvalidHeartbeatToken},
      {"blank run", "acct", "", 3, kInvalidHeartbeatToken},
      {"taken over", "acct", "run", 2, kLeaseLostBeforeHeartbeat},
      {"another run", "acct", "other", 3, kLeaseLostBeforeHeartbeat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hb = spawn_run_lease_heartbeat(runner_, database_path(), c.account, c.run, c.generation,
                                        timing(10ms));
    ASSERT_FALSE(hb);
    EXPECT_EQ(hb.error().message, c.error);
  }
  EXPECT_EQ(heartbeat_at(), 100);
  runner_.refuse = true;
  EXPECT_FALSE(spawn_run_lease_heartbeat(runner_, database_path(), "acct", "run", 3, timing(10ms)));
}

TEST_F(RunLeaseHeartbeatTest, KeepsTheLeaseFreshUntilStoppedAndWritesNothingAfter) {
  auto hb = spawn_run_lease_heartbeat(runner_, database_path(), " acct ", "run", 3, timing(10ms));
  ASSERT_TRUE(hb) << hb.error().chain();
  EXPECT_EQ(heartbeat_at(), 200);
  clock_ = 250;
  EXPECT_TRUE(eventually([&] { return heartbeat_at() == 250; }));
  EXPECT_TRUE(hb->is_alive());
  EXPECT_TRUE(hb->lease().lease_held());
  hb->stop();
  clock_ = 300;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(heartbeat_at(), 250);
}

TEST_F(RunLeaseHeartbeatTest, ALeaseTakenOverIsLostAtTheNextHeartbeat) {
  auto hb = spawn_run_lease_heartbeat(runner_, database_path(), "acct", "run", 3, timing(10ms));
  ASSERT_TRUE(hb);
  exec("UPDATE cloud_sync_run_leases SET run_id = 'other', generation = 4");
  EXPECT_TRUE(eventually([&] { return !hb->is_alive(); }));
}

TEST_F(RunLeaseHeartbeatTest, FailingHeartbeatsLoseTheLeaseOnlyAfterTheGiveUpTime) {
  auto hb =
      spawn_run_lease_heartbeat(runner_, database_path(), "acct", "run", 3, timing(10ms, 400ms));
  ASSERT_TRUE(hb);
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON cloud_sync_run_leases "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  const auto failing_since = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return !hb->is_alive(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - failing_since, 350ms);
}

TEST_F(RunLeaseHeartbeatTest, ShutdownEndsTheTaskAndATaskDroppedUnrunLosesTheLease) {
  auto hb = spawn_run_lease_heartbeat(runner_, database_path(), "acct", "run", 3, timing(60s));
  ASSERT_TRUE(hb);
  const auto before = std::chrono::steady_clock::now();
  runner_.shutdown();
  hb->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  runner_.drop_unrun = true;
  auto dropped =
      spawn_run_lease_heartbeat(runner_, database_path(), "acct", "run", 3, timing(10ms));
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->is_alive());
}

// The shape of the program's runtime that the adapter relies on.
struct FakeRuntime {
  bool stopped = false;
  std::vector<std::thread> threads;
  std::vector<std::function<void()>> hooks;
  ~FakeRuntime() {
    for (auto& t : threads) t.join();
  }
  bool stopping() const { return stopped; }
  uint64_t post_blocking(std::function<void()> body,
                         std::function<void(std::optional<std::string>)> done) {
    threads.emplace_back([body = std::move(body), done = std::move(done)] {
      body();
      done(std::nullopt);
    });
    return threads.size();
  }
  void add_stop_hook(std::function<void()> hook) { hooks.push_back(std::move(hook)); }
};

TEST_F(RunLeaseHeartbeatTest, TheRuntimeAdapterRunsTheLoopAndItsStopHookEndsIt) {
  FakeRuntime runtime;
  RuntimeTaskRunner<FakeRuntime> runner(runtime);
  auto hb = spawn_run_lease_heartbeat(runner, database_path(), "acct", "run", 3, timing(60s));
  ASSERT_TRUE(hb);
  ASSERT_EQ(runtime.hooks.size(), 1u);
  runtime.hooks.front()();
  hb->stop();
  runtime.stopped = true;
  auto refused = spawn_run_lease_heartbeat(runner, database_path(), "acct", "run", 3, timing(10ms));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the runtime is shutting down");
}

}  // namespace
}  // namespace bq::sync::local_state
