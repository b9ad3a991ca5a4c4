/*
 * Checks that an exception inside either lock leaves it poisoned for later users, while the value
 * stays readable.
 */
#include "core/utils/poisoned_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace bq {
namespace {

TEST(PoisonedMutex, AFailureInsideTheLockPoisonsIt) {
  PoisonedMutex<int> m(1);
  {
    auto g = m.lock();
    EXPECT_FALSE(g.poisoned());
    *g = 2;
  }
  try {
    // This guard is destroyed while the exception unwinds, which is what marks the lock.
    auto g = m.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  EXPECT_TRUE(m.lock().poisoned());
  // The temporary guard lives until the statement ends, so the next lock does not block.
  EXPECT_EQ(*m.lock(), 2);
  auto refused = m.lock_or_fail("theme package lock failed");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "theme package lock failed");
}

TEST(PoisonedMutex, SharedLockIsPoisonedByAFailingWriter) {
  PoisonedSharedMutex<int> m(1);
  EXPECT_TRUE(m.write([](int& v) { v = 3; }));
  EXPECT_EQ(*m.read(), 3);
  EXPECT_THROW(m.write([](int&) { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(m.read().poisoned());
}

}  // namespace
}  // namespace bq
