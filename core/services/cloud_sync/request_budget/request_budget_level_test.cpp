/*
 * Checks setting and reading the budget level on a settings database: which intents move, to what
 * time, and what the account's row holds afterwards. Intents are inserted directly and read back
 * by id, so the tests see the effect of the update itself. The second test covers the two
 * selections for which nothing is stored: no provider, and iCloud.
 */
#include "core/services/cloud_sync/request_budget/request_budget_level.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/settings/settings_test_support.h"

namespace bq::cloud_sync {
namespace {

constexpr int64_t kNow = 50'000;

class RequestBudgetLevelTest : public settings::test_support::SettingsTest {
 protected:
  // The id doubles as the coalesce key, so intents of one account get distinct keys.
  void intent(std::string_view id, std::string_view account, std::string_view reason,
              std::string_view status, int64_t earliest_at) {
    exec(fmt::format(
        "INSERT INTO cloud_sync_intents (id, account_key, reason, status, coalesce_key, "
        "earliest_at, created_at, updated_at) VALUES ('{}', '{}', '{}', '{}', '{}', {}, 0, 0)",
        id, account, reason, status, id, earliest_at));
  }
  int64_t earliest(std::string_view id) {
    return integer(fmt::format("SELECT earliest_at FROM cloud_sync_intents WHERE id = '{}'", id));
  }
};

TEST_F(RequestBudgetLevelTest, ANewLevelRepacesOnlyTheAccountsPendingBackgroundIntents) {
  select_sync_provider();
  constexpr std::string_view kAccount = "webdav:device-account";
  // The first three intents meet every condition of the update. The last three each miss one:
  // manual has another reason, running another status, other another account.
  intent("scan", kAccount, "background_scan", "pending", kNow + 300);
  intent("head", kAccount, "background_head_check", "pending", kNow + 1);
  intent("idle", kAccount, "foreground_idle_head_check", "pending", kNow + 300);
  intent("manual", kAccount, "manual", "pending", kNow + 300);
  intent("running", kAccount, "background_scan", "running", kNow + 300);
  intent("other", "s3:someone", "background_scan", "pending", kNow + 300);

  // No level is stored yet, so this is the default of the selected provider.
  EXPECT_EQ(get_cloud_sync_request_budget_level_core(store()), CloudSyncBudgetLevel::Medium);
  ASSERT_EQ(set_cloud_sync_request_budget_level_core(store(), CloudSyncBudgetLevel::High, kNow),
            CloudSyncBudgetLevel::High);
  EXPECT_EQ(earliest("scan"), kNow + 15);
  EXPECT_EQ(earliest("head"), kNow + 15);  // moved later as well
  EXPECT_EQ(earliest("idle"), kNow + 15);
  EXPECT_EQ(earliest("manual"), kNow + 300);
  EXPECT_EQ(earliest("running"), kNow + 300);
  EXPECT_EQ(earliest("other"), kNow + 300);
  EXPECT_EQ(get_cloud_sync_request_budget_level_core(store()), CloudSyncBudgetLevel::High);
  // Joins both columns into one text, so a single query checks the level and its configured flag.
  EXPECT_EQ(text("SELECT budget_level || '/' || budget_level_configured FROM "
                 "cloud_sync_provider_runtime_state WHERE account_key = 'webdav:device-account'"),
            "high/1");

  const std::pair<CloudSyncBudgetLevel, int64_t> paces[] = {
      {CloudSyncBudgetLevel::Low, 300},
      {CloudSyncBudgetLevel::Medium, 60},
      {CloudSyncBudgetLevel::Unlimited, 5},
  };
  // Each round starts from the time the one before left, and the update replaces it in either
  // direction: scan goes from kNow + 15 to + 300, then to + 60 and + 5.
  for (const auto& [level, delay] : paces) {
    ASSERT_TRUE(set_cloud_sync_request_budget_level_core(store(), level, kNow));
    EXPECT_EQ(earliest("scan"), kNow + delay);
  }
}

TEST_F(RequestBudgetLevelTest, ICloudIsAlwaysUnlimitedAndNoPresetIsAnError) {
  // No provider is selected at this point, so the set and the read both fail until the preset is
  // written below.
  auto none = set_cloud_sync_request_budget_level_core(store(), CloudSyncBudgetLevel::Low, kNow);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "cloud_sync_provider_not_selected");
  auto read = get_cloud_sync_request_budget_level_core(store());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "cloud_sync_provider_not_selected");

  exec("UPDATE settings SET value = 'i_cloud' WHERE key = 'cloud.sync.provider_preset'");
  EXPECT_EQ(set_cloud_sync_request_budget_level_core(store(), CloudSyncBudgetLevel::Low, kNow),
            CloudSyncBudgetLevel::Unlimited);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_provider_runtime_state"), 0);
  // With no row in the table, the level can only follow from the preset.
  EXPECT_EQ(get_cloud_sync_request_budget_level_core(store()), CloudSyncBudgetLevel::Unlimited);
}

}  // namespace
}  // namespace bq::cloud_sync
