#include "core/sync/local_state/run_completion.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace bq::sync::local_state
