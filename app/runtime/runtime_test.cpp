#include "app/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/state/app_state.h"

namespace bq::app::runtime {
namespace {

template <class T>
Result<T> run_blocking(Runtime& runtime, std::function<T()> body) {
  std::promise<Result<T>> done;
  runtime.spawn_blocking<T>(std::move(body), [&](Result<T> r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

TEST(Runtime, BlockingBodiesReturnValuesOrTheirFailureText) {
  Runtime runtime(Runtime::Options{2, 2});
  auto value = run_blocking<int>(runtime, [] { return 42; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);

  auto thrown = run_blocking<int>(runtime, []() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().message.starts_with("task ")) << thrown.error().message;
  EXPECT_TRUE(thrown.error().message.ends_with(" panicked with message \"boom\""))
      << thrown.error().message;

  auto silent = run_blocking<int>(runtime, []() -> int { throw 7; });
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().message.ends_with(" panicked")) << silent.error().message;
  EXPECT_EQ(Runtime::cancelled_text(9), "task 9 was cancelled");
}

TEST(Runtime, WaitIdleCoversTasksAndTheBodiesTheyStart) {
  Runtime runtime(Runtime::Options{2, 2});
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i) {
    runtime.spawn([&] {
      runtime.spawn_blocking<int>([] { return 1; }, [&](Result<int> r) { finished += *r; });
    });
  }
  runtime.wait_idle();
  EXPECT_EQ(finished.load(), 8);
}

TEST(Runtime, WorkAfterShutdownIsCancelled) {
  Runtime runtime(Runtime::Options{1, 1});
  runtime.shutdown();
  std::optional<std::string> failure;
  runtime.spawn_blocking<int>([] { return 1; },
                              [&](Result<int> r) { failure = r.error().message; });
  runtime.wait_idle();
  // The continuation is dropped with the task pool; the body never ran.
  EXPECT_FALSE(failure.has_value());
}

TEST(Runtime, ShutdownStopsLongWorkThroughItsHookAndDropsQueuedWork) {
  Runtime runtime(Runtime::Options{1, 1});
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::atomic<int> ran{0};
  runtime.add_stop_hook([&] { stop = true; });
  // A long body that only ends when asked to, then one queued behind it.
  runtime.spawn_blocking<int>(
      [&] {
        started = true;
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
        return 0;
      },
      [](Result<int>) {});
  runtime.spawn_blocking<int>(
      [&] {
        ++ran;
        return 0;
      },
      [](Result<int>) {});
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  runtime.shutdown();
  EXPECT_TRUE(runtime.stopping());
  EXPECT_EQ(ran.load(), 1);
  bool late = false;
  runtime.add_stop_hook([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(Runtime, ABodyThatFailsInsideALockPoisonsItForLaterBodies) {
  Runtime runtime(Runtime::Options{2, 2});
  ConnectionLock lock;
  auto failed = run_blocking<int>(runtime, [&]() -> int {
    auto guard = lock_connection(lock);
    if (!guard) return 0;
    throw std::runtime_error("inside");
  });
  EXPECT_FALSE(failed);
  for (int i = 0; i < 2; ++i) {
    auto later = run_blocking<std::string>(runtime, [&] {
      auto guard = lock_connection(lock);
      return guard ? std::string("ran") : guard.error().display();
    });
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, "poisoned lock: another task failed inside");
  }
}

}  // namespace
}  // namespace bq::app::runtime
