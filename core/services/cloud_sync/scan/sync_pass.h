// One synchronisation pass for one account: takes the account's run lease
// (or joins the run that holds it), keeps the lease alive on its heartbeat
// thread while the scan run works, turns a failed scan into a result with
// a user-facing code and English message, has the host settle and store
// the result, wakes the callers waiting for this run and gives the lease
// back. Every database, clock and lease step goes through the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/services/cloud_sync/host/sync_host.h"
#include "core/services/cloud_sync/scan/scan_run.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

struct CloudSyncPassInputs {
  CloudSyncHost& host;
  sync::engine::FileBackedV3Store& engine;
  ContentObjectStore& object_store;
  std::string provider_account_id;
  // The claimed intents, the claim's reason and whether it asks for the
  // local book-file scan.
  ScanClaim claim;
  std::string account_key;
  // Used as the run id when given and not blank.
  std::optional<std::string> requested_run_id;
  // A book uuid for book-targeted reasons.
  std::optional<std::string> target_book;
};

// The settled result, or an error when the pass could not start, join,
// record or store (see the texts below). A scan that fails still yields a
// result ("partial").
Result<CloudSyncRunResult> run_cloud_sync_pass(CloudSyncPassInputs& in);

inline constexpr std::string_view kAccountKeyRequired = "cloud sync account key is required";
inline constexpr std::string_view kDecodeStoredResult = "decode completed cloud sync run result: ";

// The code and English message a failed pass reports, and the records found
// in the error's chain of causes.
struct PassFailureReport {
  std::string user_error_code;
  std::string user_message_en;
  std::optional<sync::records::CloudSyncRecoveryFailure> recovery_failure;
  std::optional<sync::records::CloudRemoteError> provider_error;
};
PassFailureReport describe_pass_failure(const Error& error);

// Adds the references an engine's observation report lists to the result:
// the first becomes `recovery_failure` when there is none, the others are
// appended to `additional_recovery_failures` unless already there, and the
// remote check counts as incomplete. Any other report is dropped.
inline constexpr std::string_view kRemoteObservationIncomplete =
    "v3 remote observation is incomplete";
void merge_remote_observation_report(const std::optional<Error>& report,
                                     CloudSyncRunResult& result);

}  // namespace bq::cloud_sync
