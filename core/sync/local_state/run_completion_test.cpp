#include "core/sync/local_state/run_completion.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/utils/error.h"

namespace bq::sync::local_state {
namespace {

using namespace std::chrono_literals;

TEST(RunCompletionRegistryTest, AWaiterRegisteredBeforeTheSignalIsWoken) {
  RunCompletionRegistry registry;
  const uint64_t seen = registry.register_waiter(" run-1 ");
  EXPECT_EQ(seen, 0u);
  std::thread pass([&] {
    std::this_thread::sleep_for(20ms);
    registry.signal("run-1");
  });
  const auto before = std::chrono::steady_clock::now();
  registry.wait("run-1", seen, 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  pass.join();
  EXPECT_EQ(registry.entry_count(), 0u);
}

TEST(RunCompletionRegistryTest, ASignalNobodyWaitsForIsForgotten) {
  RunCompletionRegistry registry;
  registry.signal("run-1");
  EXPECT_EQ(registry.entry_count(), 0u);
  // A waiter that registers only after the signal starts from 0 again and
  // waits its whole timeout: the caller checks the stored result first.
  const uint64_t seen = registry.register_waiter("run-1");
  EXPECT_EQ(seen, 0u);
  const auto before = std::chrono::steady_clock::now();
  registry.wait("run-1", seen, 50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
  EXPECT_EQ(registry.entry_count(), 0u);
}

TEST(RunCompletionRegistryTest, AnEntryLivesWhileAnyWaiterIsRegistered) {
  RunCompletionRegistry registry;
  EXPECT_EQ(registry.register_waiter("run-1"), 0u);
  EXPECT_EQ(registry.register_waiter("run-1"), 0u);
  registry.signal("run-1");
  // A counter that already moved returns without waiting.
  registry.wait("run-1", 0, 60s);
  EXPECT_EQ(registry.entry_count(), 1u);
  EXPECT_EQ(registry.register_waiter("run-1"), 1u);
  registry.release_waiter("run-1");
  registry.release_waiter("run-1");
  EXPECT_EQ(registry.entry_count(), 0u);
  registry.release_waiter("run-1");
  EXPECT_EQ(registry.entry_count(), 0u);
}

TEST(RunCompletionRegistryTest, AJoinReturnsTheStoredResultOnceTheHolderEnds) {
  RunCompletionRegistry registry;
  std::mutex mutex;
  std::optional<std::string> stored;
  int looks = 0;
  const auto load = [&]() -> Result<std::optional<std::string>> {
    std::lock_guard lock(mutex);
    ++looks;
    return stored;
  };

  // The holder stores its result and signals while the joiner waits.
  std::thread holder([&] {
    while (registry.entry_count() == 0) std::this_thread::sleep_for(1ms);
    {
      std::lock_guard lock(mutex);
      stored = "result of run-1";
    }
    registry.signal("run-1");
  });
  auto joined = wait_for_joined_run_result(registry, "run-1", load, 60s);
  holder.join();
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, "result of run-1");
  EXPECT_EQ(looks, 2);
  EXPECT_EQ(registry.entry_count(), 0u);

  // Already stored: one look, no wait, no registration left.
  looks = 0;
  auto at_once = wait_for_joined_run_result(registry, "run-1", load, 60s);
  EXPECT_EQ(*at_once, "result of run-1");
  EXPECT_EQ(looks, 1);
  EXPECT_EQ(registry.entry_count(), 0u);

  // Nothing ever stored: none after the timeout; a failed look is returned.
  stored.reset();
  EXPECT_EQ(*wait_for_joined_run_result(registry, "run-2", load, 20ms), std::nullopt);
  auto failed = wait_for_joined_run_result(
      registry, "run-3", []() -> Result<std::optional<std::string>> { return fail("locked"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(registry.entry_count(), 0u);
}

}  // namespace
}  // namespace bq::sync::local_state
