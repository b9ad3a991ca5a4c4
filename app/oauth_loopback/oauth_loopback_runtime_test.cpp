/*
 * Checks the session rules of the runtime without a listener or a browser: replacing, cancelling,
 * completing and finishing a session, ids, the separation of the two drives, lock poisoning and
 * shutdown. The tests register sessions and move their states through the returned handles, which
 * share the state with the runtime's slot. So a change made on one side can be read on the other,
 * and that is what most checks compare.
 */
#include "app/oauth_loopback/oauth_loopback_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace bq::app::oauth_loopback {
namespace {

constexpr auto kGoogle = OAuthLoopbackProvider::kGoogleDrive;
constexpr auto kOneDrive = OAuthLoopbackProvider::kOneDrive;

class OAuthLoopbackRuntimeTest : public ::testing::Test {
 protected:
  // Registering and cancelling never open a URL, so an opener that merely reports success is
  // enough.
  OAuthLoopbackRuntime runtime{[](const std::string&) { return Status{}; }};
};

TEST_F(OAuthLoopbackRuntimeTest, ANewSignInCancelsTheWaitingOneAndTakesTheNextId) {
  auto first = *runtime.register_oauth_session(kGoogle);
  auto second = *runtime.register_oauth_session(kGoogle);
  // A new slot has last_issued_id 0, so the first id is 1; the replacement raises it to 2.
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(second.id, 2u);
  EXPECT_EQ(first.load(), OAuthSessionState::kCancelled);
  EXPECT_FALSE(*runtime.is_current_oauth_session(first));
  EXPECT_TRUE(*runtime.is_current_oauth_session(second));
  // The replaced session cannot end the newer one.
  EXPECT_FALSE(*runtime.unregister_oauth_session(first));
  EXPECT_TRUE(*runtime.is_current_oauth_session(second));
  EXPECT_TRUE(*runtime.unregister_oauth_session(second));
  EXPECT_EQ(second.load(), OAuthSessionState::kFinished);
  // The first unregister emptied the slot, so a second one finds nothing to finish and answers
  // false without an error.
  EXPECT_FALSE(*runtime.unregister_oauth_session(second));
}

TEST_F(OAuthLoopbackRuntimeTest, ACompletingSessionCannotBeCancelledReplacedOrDisconnected) {
  auto session = *runtime.register_oauth_session(kOneDrive);
  // Stands in for an arriving callback: from here each attempt to push the session aside must fail
  // and leave its state alone.
  ASSERT_TRUE(session.transition(OAuthSessionState::kWaiting, OAuthSessionState::kCompleting));
  EXPECT_FALSE(*runtime.cancel_oauth_session(kOneDrive));
  auto start = runtime.cancel_waiting_oauth_session(kOneDrive);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().display(), "Cloud authorization is already being completed");
  auto replaced = runtime.register_oauth_session(kOneDrive);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().display(),
            "The current OAuth authorization callback is already being completed");
  EXPECT_TRUE(*runtime.is_current_oauth_session(session));
  EXPECT_EQ(session.load(), OAuthSessionState::kCompleting);
}

TEST_F(OAuthLoopbackRuntimeTest, CancellingAnswersWhetherASessionWasWaiting) {
  EXPECT_FALSE(*runtime.cancel_oauth_session(kGoogle));
  // With an empty slot the two cancels answer differently: the one above reports that nothing was
  // cancelled, this one succeeds because no session remains.
  EXPECT_TRUE(runtime.cancel_waiting_oauth_session(kGoogle));
  auto session = *runtime.register_oauth_session(kGoogle);
  EXPECT_TRUE(*runtime.cancel_oauth_session(kGoogle));
  EXPECT_EQ(session.load(), OAuthSessionState::kCancelled);
  EXPECT_FALSE(*runtime.cancel_oauth_session(kGoogle));
  EXPECT_FALSE(*runtime.unregister_oauth_session(session));
}

TEST_F(OAuthLoopbackRuntimeTest, TheTwoDrivesKeepSeparateSlots) {
  auto google = *runtime.register_oauth_session(kGoogle);
  auto onedrive = *runtime.register_oauth_session(kOneDrive);
  EXPECT_EQ(google.id, 1u);
  // Ids count per slot, so both drives start at 1; an id identifies a session only together with
  // its provider.
  EXPECT_EQ(onedrive.id, 1u);
  EXPECT_TRUE(*runtime.cancel_oauth_session(kOneDrive));
  EXPECT_TRUE(*runtime.is_current_oauth_session(google));
  // Holding one drive's operation lock leaves the other's free.
  auto guard = runtime.lock_oauth_operation(kGoogle);
  ASSERT_TRUE(guard);
  std::atomic<bool> locked{false};
  // Tried from a second thread while this one holds the Google guard. If both drives shared a
  // mutex, the join would never return.
  std::thread other([&] { locked = runtime.lock_oauth_operation(kOneDrive).has_value(); });
  other.join();
  EXPECT_TRUE(locked);
}

TEST_F(OAuthLoopbackRuntimeTest, IdsWrapToOneAfterTheLargestValue) {
  // Seeded one below the maximum: the first registration gets the maximum itself, the second wraps
  // to 1 and skips 0.
  runtime.set_last_issued_id_for_test(kGoogle, std::numeric_limits<uint64_t>::max() - 1);
  EXPECT_EQ(runtime.register_oauth_session(kGoogle)->id, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(runtime.register_oauth_session(kGoogle)->id, 1u);
}

TEST_F(OAuthLoopbackRuntimeTest, APoisonedOperationLockIsReported) {
  try {
    auto guard = runtime.lock_oauth_operation(kGoogle);
    // The guard is destroyed while the exception unwinds the block, and that is what poisons the
    // lock.
    throw std::runtime_error("failed inside the lock");
  } catch (const std::runtime_error&) {
  }
  auto guard = runtime.lock_oauth_operation(kGoogle);
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().display(), "OAuth loopback operation lock poisoned");
  // Poisoning stays with the one slot; the other drive can still sign in.
  EXPECT_TRUE(runtime.lock_oauth_operation(kOneDrive));
}

TEST(OAuthLoopbackRuntimeThreads, ShutdownCancelsWaitingSessionsAndJoinsTheirThreads) {
  OAuthLoopbackRuntime runtime([](const std::string&) { return Status{}; });
  auto session = *runtime.register_oauth_session(kGoogle);
  std::atomic<bool> ended{false};
  // The body copies the handle, which shares the state, and ends only when the state leaves
  // kWaiting. If shutdown joined without cancelling first, it would hang here.
  ASSERT_TRUE(runtime.start_signin_thread("oauth-test", [session, &ended] {
    while (session.load() == OAuthSessionState::kWaiting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ended = true;
  }));
  runtime.shutdown();
  // Read without waiting: it is sure to be true only because shutdown has already joined the
  // thread.
  EXPECT_TRUE(ended);
  EXPECT_EQ(session.load(), OAuthSessionState::kCancelled);
  EXPECT_FALSE(runtime.start_signin_thread("oauth-late", [] {}));
}

}  // namespace
}  // namespace bq::app::oauth_loopback
