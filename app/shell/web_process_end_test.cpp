#include "app/shell/web_process_end.h"

#include <gtest/gtest.h>

namespace bq::app::shell {
namespace {

using namespace std::chrono_literals;

TEST(RestartBudgetTest, APageIsLoadedAgainAFewTimesAMinuteThenLeft) {
  const RestartBudget::Clock::time_point t0{};
  RestartBudget budget;
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + 1s));
  EXPECT_TRUE(budget.take(t0 + 2s));
  EXPECT_FALSE(budget.take(t0 + 3s)) << "a fourth end within the minute";
  EXPECT_FALSE(budget.take(t0 + 59s)) << "refused ends are not counted, the first still counts";
  // The first end is a minute old: one more is allowed, and counted.
  EXPECT_TRUE(budget.take(t0 + 60s));
  EXPECT_FALSE(budget.take(t0 + 60s));
  // Ends far apart (a long session with a crash now and then) never run out.
  RestartBudget spaced;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(spaced.take(t0 + i * 30s)) << i;
}

}  // namespace
}  // namespace bq::app::shell
