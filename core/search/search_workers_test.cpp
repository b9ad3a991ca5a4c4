#include "core/search/search_workers.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bq::search {
namespace {

TEST(SearchWorkers, RunsEveryLaneOnceWhateverTheNumberOfHelpers) {
  struct Case {
    size_t helpers;
    size_t lanes;
  };
  for (const Case c : {Case{0, 3}, Case{1, 1}, Case{1, 4}, Case{3, 2}, Case{3, 4}, Case{3, 9}}) {
    SearchWorkers workers(c.helpers);
    // Twice, so that a pool whose helpers have started is used again.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::atomic<int>> runs(c.lanes);
      workers.run(c.lanes, [&](size_t lane) { ++runs[lane]; });
      for (size_t k = 0; k < c.lanes; ++k)
        EXPECT_EQ(runs[k].load(), 1) << c.helpers << " helpers, lane " << k << " of " << c.lanes;
    }
  }
}

TEST(SearchWorkers, LanesRunAtOnceOnSeveralThreads) {
  SearchWorkers workers(3);
  std::atomic<int> waiting{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  workers.run(4, [&](size_t) {
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    // Every lane waits for the others: this ends only when all four run at
    // once.
    ++waiting;
    while (waiting.load() < 4) std::this_thread::yield();
  });
  EXPECT_EQ(threads.size(), 4u);
}

// Whether the thread `tid` of this process sleeps, as the kernel reports it.
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the name, which is in parentheses.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(SearchWorkers, HelpersAsleepAreWokenForEachRun) {
  // Runs come one after another, so that most find the helpers asleep
  // (only one idle helper looks for work before it sleeps); every lane
  // waits for the others, so a run ends only if all its helpers woke.
  SearchWorkers workers(3);
  for (int run = 0; run < 200; ++run) {
    std::atomic<int> waiting{0};
    workers.run(4, [&](size_t) {
      ++waiting;
      while (waiting.load() < 4) std::this_thread::yield();
    });
  }
}

TEST(SearchWorkers, ACallerAsleepIsWokenWhenTheLastLaneEnds) {
  SearchWorkers workers(1);
  const pid_t caller = static_cast<pid_t>(::syscall(SYS_gettid));
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> on_helper{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The helper's lane ends only once the caller, its own lane done, has
    // gone to sleep waiting for it.
    std::thread watcher([&] {
      while (!on_helper.load()) std::this_thread::yield();
      while (!asleep(caller)) std::this_thread::yield();
      release.set_value();
    });
    workers.run(2, [&](size_t) {
      if (static_cast<pid_t>(::syscall(SYS_gettid)) == caller) {
        // The caller's lane waits for the helper to hold the other.
        while (!on_helper.load()) std::this_thread::yield();
        return;
      }
      on_helper = true;
      released.wait();
    });
    watcher.join();
  }
}

TEST(SearchWorkers, StoppingJoinsHelpersAsleepLookingOrRunningAPostedLane) {
  struct Case {
    const char* what;
    bool posted_lane_running;
  };
  for (const Case c : {Case{"asleep or looking", false}, Case{"running a posted lane", true}}) {
    for (int round = 0; round < 20; ++round) {
      std::atomic<bool> began{false};
      std::atomic<bool> ended{false};
      {
        SearchWorkers workers(3);
        std::atomic<int> runs{0};
        workers.run(4, [&](size_t) { ++runs; });
        ASSERT_EQ(runs.load(), 4);
        if (c.posted_lane_running) {
          const auto job = workers.post(1, [&](size_t) {
            began = true;
            // Still running as the pool is destroyed.
            for (int k = 0; k < 1000; ++k) std::this_thread::yield();
            ended = true;
          });
          while (!began.load()) std::this_thread::yield();
        }
      }
      EXPECT_EQ(ended.load(), c.posted_lane_running) << c.what;
    }
  }
}

TEST(SearchWorkers, AFailedLaneIsRethrownAfterTheOthersHaveEnded) {
  SearchWorkers workers(2);
  std::atomic<int> ended{0};
  EXPECT_THROW(workers.run(6,
                           [&](size_t lane) {
                             if (lane == 2) throw std::runtime_error("lane failed");
                             ++ended;
                           }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 5);
  // The pool still works afterwards.
  std::atomic<int> again{0};
  workers.run(3, [&](size_t) { ++again; });
  EXPECT_EQ(again.load(), 3);
}

TEST(SearchWorkers, SearchesOnSeveralThreadsShareOnePool) {
  SearchWorkers workers(1);
  std::atomic<int> total{0};
  std::vector<std::thread> searches;
  for (int t = 0; t < 4; ++t) {
    searches.emplace_back([&] {
      for (int i = 0; i < 50; ++i) workers.run(4, [&](size_t) { ++total; });
    });
  }
  for (std::thread& s : searches) s.join();
  EXPECT_EQ(total.load(), 4 * 50 * 4);
}

}  // namespace
}  // namespace bq::search
