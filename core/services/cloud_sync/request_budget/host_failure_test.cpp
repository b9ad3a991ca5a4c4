/*
 * Runs the host failure core on a settings database and checks the provider's runtime state it
 * leaves, together with the returned action or error. The fixture selects a provider and switches
 * sync on, so a report with a known class is accepted unless a test changes that. Times are passed
 * in as offsets from a fixed start, which makes the expected block times exact. The refusals and
 * the late failure are checked by counting rows, since neither may leave one behind.
 */
#include "core/services/cloud_sync/request_budget/host_failure.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sync/local_state/run_bookkeeping.h"
#include "testing/settings/settings_test_support.h"

namespace bq::cloud_sync {
namespace {

constexpr int64_t kNow = 10'000;
constexpr std::string_view kAccount = "webdav:device-account";

// record() expects success and is for accepted reports; tests of refusals call the core directly
// to look at the error.
class HostFailureTest : public settings::test_support::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    select_sync_provider();
    // While this is off the core refuses a known class before it looks at the account.
    exec("UPDATE settings SET value = '1' WHERE key = 'cloud.sync.enabled'");
  }
  sync::records::CloudSyncNextAction record(std::string_view error_class, int64_t now,
                                            bool network = true, bool blocked = false) {
    auto next = record_cloud_sync_host_failure_core(store(), {std::string(error_class), blocked},
                                                    now, network, true);
    EXPECT_TRUE(next) << next.error().message;
    // The empty action lets a test go on to its own checks after a failed expectation, where
    // reading the missing value would not.
    return next.value_or(sync::records::CloudSyncNextAction{});
  }
  sync::local_state::ProviderRuntimeState state() {
    return *sync::local_state::get_provider_runtime_state(conn_, kAccount);
  }
};

// The steps share one row and each builds on what the step before stored, so their order matters.
TEST_F(HostFailureTest, TransientFailuresBackOffByStreakAndTheLongerBlockWins) {
  const std::string_view limited = "request_limited";
  struct Step {
    const char* name;
    int64_t now;
    int64_t blocked_until;
    int64_t streak;
  };
  // The delay uses the streak from before the step: at kNow + 20 the stored value is 1, which
  // gives 10 s, and the save then raises it to 2. At kNow + 1 the block until kNow + 5 is still in
  // force, so the streak stays at 1 although the block moves on to kNow + 11.
  const Step steps[] = {
      {"first failure", kNow, kNow + 5, 1},
      {"again while blocked: the stored streak picks 10 s", kNow + 1, kNow + 11, 1},
      {"after the block: 10 s, streak 2", kNow + 20, kNow + 30, 2},
      {"streak 2 gives 30 s", kNow + 40, kNow + 70, 3},
      {"streak 3 and more give 60 s", kNow + 80, kNow + 140, 4},
      {"still 60 s", kNow + 200, kNow + 260, 5},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    record(limited, s.now);
    const auto st = state();
    EXPECT_EQ(st.blocked_until, s.blocked_until);
    EXPECT_EQ(st.throttle_streak, s.streak);
    EXPECT_EQ(st.last_error_class, "request_limited");
    // Compared as exact text, so key order and spacing count.
    EXPECT_EQ(st.last_failure_json, R"({"kind":"request_limited","source":"host_preflight"})");
    EXPECT_FALSE(st.requires_user_action);
  }
}

TEST_F(HostFailureTest, AReportOfABlockKeepsTheStoredReasonAndItsDelay) {
  record("storage_full", kNow);
  EXPECT_EQ(state().blocked_until, kNow + 1800);
  // A full store is tried again by the runs, and by every Sync now.
  EXPECT_FALSE(state().requires_user_action);
  // Later, a host finds the provider blocked: the reason stays storage_full.
  record("temporarily_unavailable", kNow + 1900, true, /*blocked=*/true);
  // The reported class must itself be a known one, as it is checked before the stored class
  // replaces it. The second report comes 100 s after the first block ended, and its delay is again
  // the 1800 s of storage_full.
  EXPECT_EQ(state().last_error_class, "storage_full");
  EXPECT_EQ(state().blocked_until, kNow + 1900 + 1800);
}

// The second report alone would block until kNow + 70 at the latest, as transient delays stop at
// 60 s, so the block until kNow + 1800 wins.
TEST_F(HostFailureTest, ALongerEarlierBlockIsKept) {
  record("authentication_failed", kNow);
  record("request_limited", kNow + 10);
  EXPECT_EQ(state().blocked_until, kNow + 1800);
  // Only the time of the earlier block survives; the class is that of the newest report.
  EXPECT_EQ(state().last_error_class, "request_limited");
}

// Each class is recorded as it is, with the block and the need of the
// user its class has; a class that is none of the failure classes (or a
// text that names one) is refused and records nothing.
TEST_F(HostFailureTest, EachClassIsRecordedAsItIsAndOthersAreRefused) {
  // An empty blocked_for marks a text that has to be refused.
  struct Case {
    std::string error_class;
    std::optional<int64_t> blocked_for;
    bool user_action;
  };
  // Delay and need of the user are independent: credential_temporarily_unavailable is retried
  // after 5 s and still asks for the user, while storage_full waits 1800 s and does not. The match
  // is exact, so a different case is refused.
  const Case cases[] = {
      {"request_limited", 5, false},
      {"network_unavailable", 5, false},
      {"credential_temporarily_unavailable", 5, true},
      {"storage_full", 1800, false},
      {"authentication_failed", 1800, true},
      {"credential_unavailable", 1800, true},
      {"remote_data_unrecoverable", 1800, true},
      {"sync_deferred", 5, false},
      {"cloud_error_class=storage_full", std::nullopt, false},
      {"Storage_Full", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_class);
    // Clears the block and streak of the case before. Otherwise the 1800 s block of storage_full
    // would outlast the 5 s of sync_deferred, and a grown streak would lengthen the transient
    // delays.
    exec("DELETE FROM cloud_sync_provider_runtime_state");
    auto next =
        record_cloud_sync_host_failure_core(store(), {c.error_class, false}, kNow, true, true);
    if (!c.blocked_for) {
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error().message,
                fmt::format("unknown cloud sync failure class `{}`", c.error_class));
      EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_provider_runtime_state"), 0);
      continue;
    }
    ASSERT_TRUE(next) << next.error().message;
    const auto st = state();
    EXPECT_EQ(st.last_error_class, c.error_class);
    EXPECT_EQ(st.blocked_until, kNow + *c.blocked_for);
    EXPECT_EQ(st.requires_user_action, c.user_action);
  }
}

TEST_F(HostFailureTest, NoNetworkWaitsForTheNetworkWhateverWasRecorded) {
  // A pending manual intent, due since 0, gives the account work to do, so the answer shows what
  // holds that work back. The block recorded next ends at kNow + 5, yet the network is the reason
  // named.
  exec(
      "INSERT INTO cloud_sync_intents (id, account_key, reason, status, coalesce_key, "
      "earliest_at, created_at, updated_at) VALUES ('i1', 'webdav:device-account', 'manual', "
      "'pending', 'full', 0, 0, 0)");
  const auto next = record("request_limited", kNow, /*network=*/false);
  EXPECT_EQ(next.kind, "wait_for_network");
  EXPECT_EQ(next.reason, "network_unavailable");
}

TEST_F(HostFailureTest, RefusesWhenSyncIsOffOrNoProviderIsSelectedAndKeepsNothing) {
  struct Case {
    const char* enabled;
    const char* preset;
    std::string_view error;
  };
  // The middle case lacks both the switch and a provider and expects the error of the switch,
  // which pins the order of the two checks.
  const Case cases[] = {
      {"0", "webdav", "cloud_sync_disabled"},
      {"0", "", "cloud_sync_disabled"},
      {"1", "", "cloud_provider_not_selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    exec(fmt::format("UPDATE settings SET value = '{}' WHERE key = 'cloud.sync.enabled'",
                     c.enabled));
    exec(fmt::format("UPDATE settings SET value = '{}' WHERE key = 'cloud.sync.provider_preset'",
                     c.preset));
    // storage_full is a known class, so the refusal can only come from the selection. The omitted
    // provider_blocked takes its default, false.
    auto next = record_cloud_sync_host_failure_core(store(), {"storage_full"}, kNow, true, true);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().code, c.error);
  }
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_provider_runtime_state"), 0);
}

TEST_F(HostFailureTest, AFailedNextActionRollsTheRecordBack) {
  // The runtime-state row is written, then the next action fails: nothing stays.
  exec("ALTER TABLE cloud_sync_intents RENAME TO cloud_sync_intents_gone");
  auto next = record_cloud_sync_host_failure_core(store(), {"storage_full"}, kNow, true, true);
  ASSERT_FALSE(next);
  exec("ALTER TABLE cloud_sync_intents_gone RENAME TO cloud_sync_intents");
  // Zero rows because the core returned early and its transaction ended without a commit.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_provider_runtime_state"), 0);
}

}  // namespace
}  // namespace bq::cloud_sync
