// The account's request budget level ("low", "medium", "high",
// "unlimited"): how soon background scans and head checks run and how hard
// the request governor holds requests back.
#pragma once

#include <cstdint>

#include "core/services/settings/settings_store.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

using sync::local_state::CloudSyncBudgetLevel;

inline constexpr std::string_view kCloudSyncProviderNotSelected =
    "cloud_sync_provider_not_selected";

// "low", "medium", "high" or "unlimited".
std::string_view request_budget_level_name(CloudSyncBudgetLevel level);

// Stores the level for the selected account and moves its pending background
// intents to the new pace, in one transaction; an iCloud account is always
// unlimited and nothing is written.
Result<CloudSyncBudgetLevel> set_cloud_sync_request_budget_level_core(
    const settings::SettingsStore& store, CloudSyncBudgetLevel level, int64_t now);

// The configured level, or the provider's default.
Result<CloudSyncBudgetLevel> get_cloud_sync_request_budget_level_core(
    const settings::SettingsStore& store);

}  // namespace bq::cloud_sync
