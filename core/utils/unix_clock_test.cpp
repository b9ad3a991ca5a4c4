#include "core/utils/unix_clock.h"

#include <gtest/gtest.h>

namespace bq {
namespace {

TEST(UnixNowSecs, IsCurrentTime) {
  const uint64_t now = unix_now_secs();
  EXPECT_GT(now, 1700000000u);  // after 2023
  EXPECT_LT(now, 4102444800u);  // before 2100
}

TEST(StampPast, TakesNowUnlessTheReplacedValueIsLater) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct {
    int64_t last, now, stamped;
  } cases[] = {
      {100, 200, 200},  // the usual case
      {200, 200, 200},  // the same second keeps its time
      {200, 100, 201},  // the clock set back
      {kMax, 100, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(stamp_past(c.last, c.now), c.stamped) << c.last;
}

}  // namespace
}  // namespace bq
