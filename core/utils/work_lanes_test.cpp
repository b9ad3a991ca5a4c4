// The work lanes: work runs side by side up to the lane count, results
// come back in the order the work finishes, an exception reaches the caller,
// and the lanes end with nothing left running.
#include "core/utils/work_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bq {
namespace {

// Holds each piece of work until it is released by name.
class Gates {
 public:
  // Waits until `name` is opened; false if that never happens (the bound
  // only keeps a broken build from hanging the test).
  bool wait(const std::string& name) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return opened(name); });
  }
  void open(const std::string& name) {
    std::lock_guard lock(mutex_);
    open_.push_back(name);
    changed_.notify_all();
  }
  // Waits until `count` pieces of work have been held.
  bool held(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ >= count; });
  }

 private:
  bool opened(const std::string& name) const {
    return std::find(open_.begin(), open_.end(), name) != open_.end();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> open_;
  int waiting_ = 0;
};

TEST(WorkLanesTest, WorkRunsSideBySideAndComesBackInTheOrderItFinishes) {
  Gates gates;
  WorkLanes<std::string> lanes(3, "test-lane");
  for (const std::string name : {"first", "second", "third"}) {
    lanes.start([&gates, name] { return gates.wait(name) ? name : name + " (never released)"; });
  }
  EXPECT_EQ(lanes.in_flight(), 3u);
  // All three are under way at once before any is let go.
  ASSERT_TRUE(gates.held(3));
  gates.open("third");
  EXPECT_EQ(lanes.next_done(), "third");
  gates.open("first");
  EXPECT_EQ(lanes.next_done(), "first");
  gates.open("second");
  EXPECT_EQ(lanes.next_done(), "second");
  EXPECT_EQ(lanes.in_flight(), 0u);
}

TEST(WorkLanesTest, NoMoreWorkRunsAtOnceThanThereAreLanesAndEveryPieceRunsOnce) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<int> done;
  {
    WorkLanes<int> lanes(2, "test-lane");
    for (int i = 0; i < 12; ++i) {
      lanes.start([&, i] {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --running;
        return i;
      });
    }
    while (lanes.in_flight() > 0) done.push_back(lanes.next_done());
  }
  EXPECT_LE(most.load(), 2);
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(WorkLanesTest, AnExceptionOfTheWorkIsThrownToTheCallerAndTheLanesGoOn) {
  WorkLanes<int> lanes(2, "test-lane");
  lanes.start([]() -> int { throw std::runtime_error("cut off"); });
  try {
    lanes.next_done();
    ADD_FAILURE() << "no exception reached the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cut off");
  }
  EXPECT_EQ(lanes.in_flight(), 0u);
  lanes.start([] { return 7; });
  EXPECT_EQ(lanes.next_done(), 7);
}

TEST(WorkLanesTest, EndingTheLanesWaitsForWorkUnderWay) {
  Gates gates;
  std::atomic<bool> finished{false};
  std::thread opener;
  {
    WorkLanes<int> lanes(1, "test-lane");
    lanes.start([&] {
      gates.wait("go");
      finished = true;
      return 1;
    });
    ASSERT_TRUE(gates.held(1));
    opener = std::thread([&] { gates.open("go"); });
  }
  EXPECT_TRUE(finished.load());
  opener.join();
}

}  // namespace
}  // namespace bq
