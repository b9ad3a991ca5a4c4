/*
 * Checks the provider failure state and the run log against a test database. Failures are recorded
 * through the public functions and read back, so the SQL that counts the streak is tested together
 * with the reader. Raw SQL is used where a test needs a column that these functions do not write,
 * such as the budget level, or has to look at the stored rows directly.
 */
#include "core/sync/local_state/run_bookkeeping.h"

#include <gmock/gmock.h>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

class RunBookkeepingTest : public test_support::LocalStateTest {};

TEST_F(RunBookkeepingTest, StreakCountsFailuresOfOneClassOutsideABlock) {
  struct Step {
    const char* name;
    std::optional<int64_t> blocked_until;
    std::optional<std::string> error_class;
    int64_t now;
    int64_t streak;
    bool user_action;
  };
  // The steps share one account row and build on each other, so their order matters. The failure
  // at 50 falls inside the block until 100 and keeps the streak at 1; those at 150 come after it
  // and give 2 and 3. A missing class differs from "rate_limited" but equals another missing
  // class, hence 1 and then 2.
  const Step steps[] = {
      {"first", 100, "storage_full", 10, 1, false},
      {"while blocked", 100, "storage_full", 50, 1, false},
      {"after the block", 100, "storage_full", 150, 2, false},
      {"again", 100, "storage_full", 150, 3, false},
      {"another class", std::nullopt, "rate_limited", 151, 1, false},
      {"no class", std::nullopt, std::nullopt, 152, 1, false},
      {"no class again", std::nullopt, std::nullopt, 153, 2, false},
      {"permission", std::nullopt, "permission_denied", 154, 1, true},
      {"case matters", std::nullopt, "Permission_denied", 155, 1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Written with spaces around the key and read without them, which shows that both forms reach
    // the same row.
    ASSERT_TRUE(record_provider_runtime_error(conn_, " acct ", s.blocked_until, s.error_class,
                                              std::nullopt, s.now));
    auto state = get_provider_runtime_state(conn_, "acct");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->throttle_streak, s.streak);
    EXPECT_EQ(state->requires_user_action, s.user_action);
    EXPECT_EQ(state->blocked_until, s.blocked_until);
    EXPECT_EQ(state->last_error_class, s.error_class);
  }
}

TEST_F(RunBookkeepingTest, StreakStopsAtOneHundred) {
  // With no block and one class every failure counts, so 120 of them would give 120 without the
  // cap.
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(record_provider_runtime_error(conn_, "a", std::nullopt, "x", std::nullopt, i));
  }
  EXPECT_EQ(get_provider_runtime_state(conn_, "a")->throttle_streak, 100);
}

TEST_F(RunBookkeepingTest, ClearingKeepsTheBudgetLevel) {
  EXPECT_EQ(*get_provider_runtime_state(conn_, "none"), ProviderRuntimeState{});
  // The level is stored with spaces and in capitals to show that it is normalised on reading.
  exec(
      "INSERT INTO cloud_sync_provider_runtime_state(account_key, budget_level, blocked_until, "
      "throttle_streak, last_error_class, requires_user_action, last_remote_check_at, "
      "updated_at) VALUES ('a', '  HIGH ', 99, 4, 'storage_full', 1, 7, 1)");
  ASSERT_TRUE(clear_provider_runtime_failure(conn_, "a", 20));
  ProviderRuntimeState state = *get_provider_runtime_state(conn_, "a");
  EXPECT_EQ(state.budget_level, CloudSyncBudgetLevel::High);
  // Clearing a failure is not a remote check, so the planted 7 stays.
  EXPECT_EQ(state.last_remote_check_at, 7);
  EXPECT_FALSE(state.blocked_until);
  EXPECT_EQ(state.throttle_streak, 0);
  EXPECT_FALSE(state.requires_user_action);
  ASSERT_TRUE(record_provider_remote_check(conn_, "a", 30));
  EXPECT_EQ(get_provider_runtime_state(conn_, "a")->last_remote_check_at, 30);
  ASSERT_TRUE(record_provider_remote_check(conn_, "fresh", 40));
  // A new account gets both columns set to 40, and one sum checks the two: if either were NULL,
  // the sum would be NULL too.
  EXPECT_EQ(integer("SELECT last_remote_check_at + updated_at FROM "
                    "cloud_sync_provider_runtime_state WHERE account_key = 'fresh'"),
            80);
  for (const auto& [text, level] : std::vector<std::pair<std::string, CloudSyncBudgetLevel>>{
           {"medium", CloudSyncBudgetLevel::Medium},
           {" Unlimited\t", CloudSyncBudgetLevel::Unlimited},
           {"low", CloudSyncBudgetLevel::Low},
           {"huge", CloudSyncBudgetLevel::Low}}) {
    EXPECT_EQ(parse_budget_level(text), level) << text;
  }
}

TEST_F(RunBookkeepingTest, LogKeepsTheNewestThousandRows) {
  // All rows share the time 5, so only the uuid orders them. Padding to four digits makes text
  // order match number order, which leaves u0000 as the lowest.
  for (int i = 0; i < 1000; ++i) {
    CloudSyncLogEntry entry{
        fmt::format("u{:04}", i), "run", std::nullopt, "scan", "warn", "m", "{}", 5};
    ASSERT_TRUE(append_cloud_sync_log(conn_, entry));
  }
  // The later time, 6, ranks this row first. It is the 1001st, so exactly one row must go: u0000
  // is deleted and u0001 stays.
  auto added = append_cloud_sync_log(
      conn_, {std::nullopt, "run", "f", "scan", "error", "late", R"({"k":1})", 6});
  ASSERT_TRUE(added);
  ASSERT_TRUE(added->uuid);
  // The text form of a UUID is 32 hex digits and 4 hyphens.
  EXPECT_EQ(added->uuid->size(), 36u);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_logs"), 1000);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_logs WHERE uuid = 'u0000'"), 0);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_logs WHERE uuid = 'u0001'"), 1);
  EXPECT_EQ(text("SELECT details_json FROM cloud_sync_logs WHERE message = 'late'"), R"({"k":1})");
}

}  // namespace
}  // namespace bq::sync::local_state
