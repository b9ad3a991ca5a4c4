#include "core/sync/local_state/due_intents/user_requested_run.h"

#include <gtest/gtest.h>

#include "core/sync/local_state/due_intents/due_intents_test_support.h"
#include "core/sync/local_state/due_intents/next_action.h"

namespace bq::sync::local_state {
namespace {

using test_support::kAccount;

constexpr int64_t kNow = 10'000;
// The failure was recorded at kFailedAt and blocks until kBlockedUntil.
constexpr int64_t kFailedAt = kNow - 10;
constexpr int64_t kBlockedUntil = kNow + 50;

class UserRequestedRunTest : public test_support::DueIntentsTest {
 protected:
  void failure(std::string_view error_class, bool user_action = false,
               std::optional<int64_t> retry_after = std::nullopt) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_provider_runtime_state(account_key, blocked_until, "
        "throttle_streak, last_error_class, last_retry_after, requires_user_action, updated_at) "
        "VALUES('{}', {}, 1, '{}', {}, {}, {})",
        kAccount, kBlockedUntil, error_class,
        retry_after ? std::to_string(*retry_after) : std::string("NULL"), user_action ? 1 : 0,
        kFailedAt));
  }
  // An intent of `reason`, last recorded at `at` and due then.
  void asked(std::string_view reason, int64_t at) {
    add({.id = std::string(reason),
         .reason = std::string(reason),
         .earliest_at = at,
         .created_at = at,
         .updated_at = at});
  }
  CloudSyncNextAction plan() {
    auto next = repair_legacy_sync_obligations(conn_, {std::string(kAccount), kNow, true, true});
    EXPECT_TRUE(next) << next.error().display();
    return next ? *next : CloudSyncNextAction{};
  }
  void failed_upload(int64_t next_attempt_at) {
    exec(fmt::format(
        "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, status, next_attempt_at, "
        "updated_at) VALUES('f1', 'b1', 'books/b1.epub', 'failed', {}, {})",
        next_attempt_at, kFailedAt));
  }
};

// A Sync now goes through the pause a passing failure left; a pause the
// provider asked for and a failure only the user mends still hold the run
// back.
TEST_F(UserRequestedRunTest, ASyncNowRunsThroughAPassingFailuresPause) {
  struct Case {
    const char* name;
    const char* error_class;
    bool user_action;
    std::optional<int64_t> retry_after;
    const char* kind;
  };
  const Case cases[] = {
      {"a stall", "server_stalled", false, std::nullopt, "run_now"},
      {"a server that was down", "server_unreachable", false, std::nullopt, "run_now"},
      {"a 503", "temporarily_unavailable", false, std::nullopt, "run_now"},
      {"a full store", "storage_full", false, std::nullopt, "run_now"},
      {"rate limited", "request_limited", false, std::nullopt, "wait_for_provider"},
      {"a time the server gave", "temporarily_unavailable", false, kBlockedUntil,
       "wait_for_provider"},
      {"a refused password", "authentication_failed", true, std::nullopt, "wait_for_provider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM cloud_sync_intents");
    exec("DELETE FROM cloud_sync_provider_runtime_state");
    failure(c.error_class, c.user_action, c.retry_after);
    asked("manual", kNow);
    EXPECT_EQ(plan().kind, "wait_for_provider") << "before the user asked";
    ASSERT_TRUE(lift_pauses_for_user_run(conn_, kAccount, kNow));
    EXPECT_EQ(plan().kind, c.kind);
  }
}

TEST_F(UserRequestedRunTest, ASyncNowTriesTheFailedBookUploadsAgain) {
  failed_upload(kNow + 900);
  ASSERT_TRUE(lift_pauses_for_user_run(conn_, kAccount, kNow));
  EXPECT_EQ(integer("SELECT next_attempt_at IS NULL FROM cloud_book_files WHERE uuid = 'f1'"), 1);
}

// An earlier version kept a full store as waiting for the user, which held
// every run back until the connection was saved again.
TEST_F(UserRequestedRunTest, AFullStoreNoLongerWaitsForTheUser) {
  exec(fmt::format(
      "INSERT INTO cloud_sync_provider_runtime_state(account_key, blocked_until, "
      "last_error_class, requires_user_action, updated_at) VALUES('{}', {}, 'storage_full', 1, "
      "{})",
      kAccount, kNow - 1, kNow - 3600));
  asked("background_scan", kNow - 1);
  EXPECT_EQ(plan().kind, "run_now");
}

}  // namespace
}  // namespace bq::sync::local_state
