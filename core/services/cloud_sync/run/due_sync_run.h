// The application's entry to a synchronisation run: check that sync is on
// with a provider, claim the due intents under the library lock, and either
// hand a "run_now" claim to the provider run or settle a deferral without
// any network work. Also the join, which reads the stored outcome of a run.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/services/cloud_sync/request_budget/host_failure.h"
#include "core/services/cloud_sync/run/run_reply.h"
#include "core/services/cloud_sync/run/sync_run_services.h"
#include "core/sync/local_state/due_intents/intent_claim.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

inline constexpr std::string_view kTemporarilyUnavailableMessage =
    "Cloud sync is temporarily unavailable. Try again later.";
inline constexpr std::string_view kICloudUnavailable =
    "iCloud provider is not available in this desktop build. iCloud sync needs the macOS build "
    "of Brindle Quay, which carries CloudKit support.";

// The configured account key, or a failure of the code
// "cloud_sync_disabled" or "cloud_provider_not_selected".
Result<std::string> require_cloud_sync_ready(db::Connection& conn,
                                             secret_store::SecretStore& secrets);

// For the front end's questions about what comes next: while no run of
// this device holds the device's run lock, a lease this device holds
// belongs to a run that is gone; it is expired at once
// (expire_gone_device_run_lease) so that the answer does not wait for it.
// Runs on the caller's connection.
Status expire_gone_local_run_lease(db::Connection& conn, const std::filesystem::path& data_dir,
                                   std::span<const std::string_view> machine_id_paths,
                                   std::string_view account_key, int64_t now);

// Whether sync is on with the iCloud preset.
Result<bool> is_icloud_sync_selected(CloudSyncRunServices& services);

// The result of a claim that is not "run_now", before settlement.
sync::records::CloudSyncRunResult deferral_result(
    const sync::local_state::CloudSyncIntentClaim& claim);

Result<CloudSyncRunReply> run_due_cloud_sync(CloudSyncRunServices& services, bool network_available,
                                             bool host_available);

// None when no outcome is stored for the run.
Result<std::optional<CloudSyncRunReply>> join_cloud_sync_run(CloudSyncRunServices& services,
                                                             std::string_view run_id);

}  // namespace bq::cloud_sync
