#include "core/utils/unix_clock.h"

#include <gtest/gtest.h>

namespace bq {
namespace {

TEST(UnixNowSecs, IsCurrentTime) {
  const uint64_t now = unix_now_secs();
  EXPECT_GT(now, 1700000000u);  // after 2023
  EXPECT_LT(now, 4102444800u);  // before 2100
}

}  // namespace
}  // namespace bq
