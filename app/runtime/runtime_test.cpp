/*
 * Exercises the runtime with real threads, from the outcome of a single body through waiting,
 * cancellation and stop hooks to the lifetime of threads and pending handlers. Results come back
 * to the test thread through promises, atomics and mutexes, because bodies and their continuations
 * run on pool threads. Many lambdas capture locals by reference, so a test has to wait on a
 * promise, for idleness or for shutdown before those locals go out of scope. Pool sizes are chosen
 * per test, often one thread, so that the order of events is forced and not left to timing.
 */
#include "app/runtime/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/runtime/blocking_awaitable.h"
#include "app/state/app_state.h"

namespace bq::app::runtime {
namespace {

// Turns the asynchronous call into a synchronous one by waiting for the continuation on the task
// pool. Use it only from outside the pools and before shutdown: a dropped continuation would leave
// the promise unset and the caller waiting.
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

  // An int is no std::exception, so there is no message to quote and the text ends right after
  // "panicked".
  auto silent = run_blocking<int>(runtime, []() -> int { throw 7; });
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().message.ends_with(" panicked")) << silent.error().message;
  EXPECT_EQ(Runtime::cancelled_text(9), "task 9 was cancelled");
}

TEST(Runtime, BackgroundBodiesRunAtALowerPriorityAndReturnLikeBlockingOnes) {
  Runtime runtime(Runtime::Options{2, 2, 1, 1});
  std::promise<Result<int>> done;
  runtime.spawn_background<int>([] { return getpriority(PRIO_PROCESS, gettid()); },
                                [&](Result<int> r) { done.set_value(std::move(r)); });
  auto nice = done.get_future().get();
  ASSERT_TRUE(nice);
  // On Linux, getpriority with a thread id reads that thread's nice value, and a larger one means
  // lower priority. The test thread serves as the baseline, which the blocking pool must match
  // exactly.
  EXPECT_GT(*nice, getpriority(PRIO_PROCESS, gettid()));
  EXPECT_EQ(run_blocking<int>(runtime, [] { return getpriority(PRIO_PROCESS, gettid()); }).value(),
            getpriority(PRIO_PROCESS, gettid()));
}

TEST(Runtime, WaitIdleCoversTasksAndTheBodiesTheyStart) {
  Runtime runtime(Runtime::Options{2, 2});
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i) {
    runtime.spawn([&] {
      // Each round passes through three stages: task, blocking body, then the continuation as a
      // new task. The count reaches 8 only if wait_idle sees no idle gap between one stage and the
      // next.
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
  // The cancelled outcome is formed at once, but spawn_on passes it on through spawn, which takes
  // no more tasks, so this lambda is not run.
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
  // Waiting for `started` first matters: a first body still in the queue would be dropped too, and
  // `ran` would stay 0. With one blocking thread the second body cannot have begun, so the count
  // is exactly 1.
  runtime.shutdown();
  EXPECT_TRUE(runtime.stopping());
  EXPECT_EQ(ran.load(), 1);
  bool late = false;
  // The hook runs inside this call on the test thread, which is why a plain bool is enough.
  runtime.add_stop_hook([&] { late = true; });
  EXPECT_TRUE(late);
}

// Linux limits a thread name to 15 characters and the terminator, hence the 16 bytes.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Runtime, CoroutinesOnTheIoContextAwaitBlockingBodiesWithoutHoldingItsThreads) {
  Runtime runtime(Runtime::Options{1, 2, 1});
  struct Seen {
    std::optional<int> value;
    std::optional<int> thrown;
    std::string resumed_on;
    std::string body_ran_on;
  };
  std::promise<Seen> done;
  std::atomic<bool> release{false};
  std::promise<void> other_ran;
  // Named, so that the coroutine's captures outlive it.
  auto coroutine = [&]() -> boost::asio::awaitable<void> {
    Seen seen;
    auto wait_for_release = [&] {
      seen.body_ran_on = thread_name();
      // The one I/O thread stays free while this body waits.
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 7;
    };
    seen.value = co_await await_blocking(runtime, std::move(wait_for_release));
    seen.resumed_on = thread_name();
    auto throwing = []() -> int { throw std::runtime_error("x"); };
    // A body that throws resumes the coroutine with an empty value. An exception here would end
    // the coroutine before `done` is set.
    seen.thrown = co_await await_blocking(runtime, std::move(throwing));
    done.set_value(std::move(seen));
  };
  boost::asio::co_spawn(runtime.io_context(), coroutine(), boost::asio::detached);
  // This handler needs the only I/O thread while the first body is still looping. If awaiting held
  // that thread, `release` would never be set and the test would hang.
  boost::asio::post(runtime.io_context(), [&] {
    other_ran.set_value();
    release = true;
  });
  other_ran.get_future().get();
  const Seen seen = done.get_future().get();
  EXPECT_EQ(seen.value, 7);
  EXPECT_EQ(seen.thrown, std::nullopt);
  EXPECT_TRUE(seen.body_ran_on.starts_with("bq-blocking-")) << seen.body_ran_on;
  EXPECT_TRUE(seen.resumed_on.starts_with("bq-io-")) << seen.resumed_on;
}

TEST(Runtime, ShutdownReleasesWhatIsStillPendingOnTheIoContext) {
  Runtime runtime(Runtime::Options{1, 1, 2});
  auto held = std::make_shared<int>(1);
  const std::weak_ptr<int> watch = held;
  auto timer =
      std::make_shared<boost::asio::steady_timer>(runtime.io_context(), std::chrono::hours(1));
  // The handler owns both `held` and the timer it waits on, so after the reset below only the
  // pending wait keeps them alive. The hour is far longer than the test, which leaves destruction
  // by shutdown as the way `held` is released.
  timer->async_wait([held = std::move(held), timer](boost::system::error_code) {});
  timer.reset();
  EXPECT_FALSE(watch.expired());
  runtime.shutdown();
  EXPECT_TRUE(watch.expired());
}

// Linux keeps a directory here for each live thread of the process.
bool thread_alive(pid_t tid) {
  return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// Polls for about 10 seconds (1000 tries, 10 ms apart), then checks a last time.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(Runtime, PoolThreadsStartWithTheWorkUpToTheLimitAndEndWhenIdle) {
  Runtime runtime(Runtime::Options{.task_threads = 1,
                                   .blocking_threads = 3,
                                   .io_threads = 1,
                                   .background_threads = 1,
                                   .idle_timeout = std::chrono::milliseconds(100)});
  std::vector<pid_t> earlier;
  for (int round = 0; round < 2; ++round) {
    // Bodies that each wait until three have started: they only finish when
    // the pool runs three at once. The fourth waits for a free thread.
    std::mutex mutex;
    std::set<pid_t> ran_on;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 4; ++i) {
      runtime.post_blocking(
          [&] {
            {
              std::lock_guard lock(mutex);
              ran_on.insert(gettid());
            }
            // Starts 1 to 3 wait for each other, which takes three threads at once; the fourth
            // body counts 4 and passes straight through on a thread that has been freed.
            if (++started <= 3) {
              while (started < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          },
          [&](std::optional<std::string> failure) {
            EXPECT_FALSE(failure) << *failure;
            ++finished;
          });
    }
    std::promise<pid_t> task_thread;
    runtime.spawn([&] { task_thread.set_value(gettid()); });
    const pid_t task_tid = task_thread.get_future().get();
    // Also keeps this round's locals alive until the bodies and `done` callbacks that refer to
    // them have finished.
    runtime.wait_idle();
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(ran_on.size(), 3u);
    // Idle, they end; the next round starts new ones.
    for (pid_t tid : ran_on) {
      EXPECT_TRUE(eventually([tid] { return !thread_alive(tid); })) << tid;
      // `earlier` is empty in round 0, so this check only bites in round 1.
      EXPECT_EQ(std::count(earlier.begin(), earlier.end(), tid), 0);
    }
    EXPECT_TRUE(eventually([task_tid] { return !thread_alive(task_tid); }));
    earlier.insert(earlier.end(), ran_on.begin(), ran_on.end());
  }
}

TEST(Runtime, ABodyThatFailsInsideALockPoisonsItForLaterBodies) {
  Runtime runtime(Runtime::Options{2, 2});
  ConnectionLock lock;
  auto failed = run_blocking<int>(runtime, [&]() -> int {
    auto guard = lock_connection(lock);
    if (!guard) return 0;
    // Unwinding releases the guard during an exception, and that is what poisons the lock.
    throw std::runtime_error("inside");
  });
  EXPECT_FALSE(failed);
  // The second pass shows that the poisoning lasts and is not used up by the first body that meets
  // it.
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
