#include "app/runtime/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/runtime.h"

namespace bq::app::runtime {
namespace {

// On a pool of several threads, the bodies of one queue run one at a time
// and in the order posted, each `done` before the next body, while another
// queue's body holds a thread of the pool.
TEST(SerialQueue, RunsItsBodiesOneAtATimeInTheOrderPosted) {
  Runtime runtime(Runtime::Options{2, 4});
  SerialQueue first(&runtime);
  SerialQueue second(&runtime);
  constexpr int kBodies = 40;
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::promise<void> second_ran;
  std::promise<void> release_second;
  auto released = release_second.get_future().share();
  // The other queue holds a pool thread until the first queue is done.
  second.post(
      [&, released] {
        second_ran.set_value();
        released.wait();
      },
      [](std::optional<std::string>) {});
  second_ran.get_future().wait();
  std::promise<void> all_done;
  for (int i = 0; i < kBodies; ++i) {
    first.post(
        [&, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          std::this_thread::yield();
          std::lock_guard lock(mutex);
          events.push_back("body " + std::to_string(i));
        },
        [&, i](std::optional<std::string> failure) {
          EXPECT_FALSE(failure) << *failure;
          {
            std::lock_guard lock(mutex);
            events.push_back("done " + std::to_string(i));
          }
          inside.fetch_sub(1);
          if (i == kBodies - 1) all_done.set_value();
        });
  }
  all_done.get_future().wait();
  release_second.set_value();
  EXPECT_FALSE(overlapped);
  std::vector<std::string> expected;
  for (int i = 0; i < kBodies; ++i) {
    expected.push_back("body " + std::to_string(i));
    expected.push_back("done " + std::to_string(i));
  }
  EXPECT_EQ(events, expected);
  runtime.shutdown();
}

// A body that throws hands its failure to its own `done` and the queue goes
// on; after the runtime stops, what is posted is dropped, each `done` told.
TEST(SerialQueue, GoesOnPastAFailedBodyAndDropsWhatComesAfterTheRuntimeStops) {
  Runtime runtime(Runtime::Options{2, 2});
  SerialQueue queue(&runtime);
  std::promise<std::optional<std::string>> thrown;
  std::promise<std::optional<std::string>> next;
  queue.post([] { throw std::runtime_error("boom"); },
             [&](std::optional<std::string> failure) { thrown.set_value(failure); });
  queue.post([] {}, [&](std::optional<std::string> failure) { next.set_value(failure); });
  auto failure = thrown.get_future().get();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("boom"), std::string::npos) << *failure;
  EXPECT_FALSE(next.get_future().get());
  runtime.shutdown();
  std::vector<std::optional<std::string>> dropped;
  bool ran = false;
  for (int i = 0; i < 3; ++i) {
    queue.post([&] { ran = true; },
               [&](std::optional<std::string> failure) { dropped.push_back(failure); });
  }
  EXPECT_FALSE(ran);
  ASSERT_EQ(dropped.size(), 3u);
  for (const auto& d : dropped) {
    ASSERT_TRUE(d);
    EXPECT_NE(d->find("cancelled"), std::string::npos) << *d;
  }
}

// Saves queued when the program shuts down are not lost: the body that
// runs finishes, and what waits behind it (in its queue, or on the pool
// behind another queue's body) runs after it, in order, before the shutdown
// returns.
TEST(SerialQueue, FinishesWhatWasQueuedWhenTheRuntimeStops) {
  Runtime runtime(Runtime::Options{1, 1});
  SerialQueue first(&runtime);
  SerialQueue second(&runtime);
  std::mutex mutex;
  std::vector<std::string> events;
  auto record = [&](std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  };
  auto done = [&](std::string name) {
    return [&, name](std::optional<std::string> failure) {
      record(failure ? name + " failed: " + *failure : name + " done");
    };
  };
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  first.post(
      [&, released] {
        started.set_value();
        released.wait();
        record("first 0");
      },
      done("first 0"));
  started.get_future().wait();
  for (int i = 1; i < 3; ++i) {
    const std::string name = "first " + std::to_string(i);
    first.post([&, name] { record(name); }, done(name));
  }
  // The pool's one thread is taken: the front of this queue waits there.
  for (int i = 0; i < 2; ++i) {
    const std::string name = "second " + std::to_string(i);
    second.post([&, name] { record(name); }, done(name));
  }
  std::promise<void> stopping;
  runtime.add_stop_hook([&] { stopping.set_value(); });
  std::thread shutdown([&] { runtime.shutdown(); });
  stopping.get_future().wait();
  release.set_value();
  shutdown.join();
  const std::vector<std::string> expected = {
      "first 0",      "first 0 done", "first 1",       "first 1 done", "first 2",
      "first 2 done", "second 0",     "second 0 done", "second 1",     "second 1 done"};
  EXPECT_EQ(events, expected);
}

}  // namespace
}  // namespace bq::app::runtime
