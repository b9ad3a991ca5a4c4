// A failure that happened outside a sync run (a failed preflight of the
// host): the provider is blocked until a retry time, the failure class is
// recorded, and the account's next action is the answer.
#pragma once

#include <cstdint>
#include <string>

#include "core/services/settings/settings_store.h"
#include "core/sync/records/run_results.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

// The refusals of a sync that is switched off, or that has no storage
// chosen, under their codes.
Error cloud_sync_disabled_error();
Error cloud_provider_not_selected_error();

// What failed, as the host reports it.
struct CloudSyncHostFailure {
  // One of the failure classes ("request_limited", "storage_full", ...).
  std::string error_class;
  // The host found the provider blocked: the class the block stored stays.
  bool provider_blocked = false;
};

// The command's input: the failure's members and the conditions.
struct CloudSyncHostFailureInput {
  std::string error_class;
  bool provider_blocked = false;
  bool network_available = true;
  bool host_available = true;
};

// All in one transaction of the connection's default kind; any error rolls
// back every part of the record. A class that is none of the failure
// classes is refused before anything is read.
Result<sync::records::CloudSyncNextAction> record_cloud_sync_host_failure_core(
    const settings::SettingsStore& store, const CloudSyncHostFailure& failure, int64_t now,
    bool network_available, bool host_available);

}  // namespace bq::cloud_sync
