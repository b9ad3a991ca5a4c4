// A failure that happened outside a sync run (a failed preflight of the
// host, a failed operation of an iCloud host): the provider is blocked until
// a retry time, the failure class is recorded, and the account's next action
// is the answer.
#pragma once

#include <cstdint>
#include <string>

#include "core/services/settings/settings_store.h"
#include "core/sync/records/run_results.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

inline constexpr std::string_view kCloudSyncDisabled = "cloud_sync_disabled";
inline constexpr std::string_view kCloudProviderNotSelected = "cloud_provider_not_selected";

struct CloudSyncHostFailureInput {
  std::string error;
  bool network_available = true;
  bool host_available = true;
};

// All in one transaction of the connection's default kind; any error rolls
// back every part of the record.
Result<sync::records::CloudSyncNextAction> record_cloud_sync_host_failure_core(
    const settings::SettingsStore& store, std::string_view error, int64_t now,
    bool network_available, bool host_available);

}  // namespace bq::cloud_sync
