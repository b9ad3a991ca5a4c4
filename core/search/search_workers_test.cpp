#include "core/search/search_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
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
