/*
 * Covers both ends of the watch, disarmed in time and overrun, with an injected callback, and the
 * default callback in a child process.
 */
#include "app/shell/exit_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace bq::app::shell {
namespace {

using namespace std::chrono_literals;

TEST(ExitDeadlineTest, ShutdownInTimeNeverRunsTheOverrun) {
  std::atomic<bool> overran = false;
  {
    ExitDeadline deadline(60s, [&] { overran = true; });
    deadline.arm();
    EXPECT_TRUE(deadline.armed());
    deadline.disarm();
  }
  EXPECT_FALSE(overran);
}

TEST(ExitDeadlineTest, ShutdownThatOverrunsRunsTheOverrunOnce) {
  std::promise<void> ran;
  std::atomic<int> runs = 0;
  ExitDeadline deadline(1ms, [&] {
    // A second set_value would throw on the watch thread, so only the first run fulfils the
    // promise and the counter shows a further one.
    if (runs++ == 0) ran.set_value();
  });
  deadline.arm();
  deadline.arm();  // a second request keeps the first count
  ASSERT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
  // Joins the watch thread, so the count read next is final.
  deadline.disarm();
  EXPECT_EQ(runs, 1);
}

TEST(ExitDeadlineDeathTest, OverrunEndsTheProcessWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExitDeadline deadline(1ms);
        deadline.arm();
        // Work that never reaches a safe point.
        for (;;) std::this_thread::sleep_for(1h);
      },
      testing::ExitedWithCode(0), "exit deadline passed");
}

}  // namespace
}  // namespace bq::app::shell
