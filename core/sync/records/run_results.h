// The members of a sync run's result that the run driver appends to the
// result object it writes: the provider error, the next action, the
// recovery records, the provider identity and the local overview, and the
// in-flight transaction index of a journalled commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/cloud_errors.h"
#include "core/json/record.h"
#include "core/sync/records/status.h"
#include "core/utils/error.h"

namespace bq::sync::records {

using domain::CloudRemoteError;
using domain::CloudRemoteErrorKind;

struct CloudSyncNextAction {
  std::string kind;
  std::optional<int64_t> at;
  std::vector<std::string> intent_ids;
  std::optional<std::string> reason;
};
BQ_JSON_RECORD(CloudSyncNextAction, "CloudSyncNextAction",
               field("kind", &CloudSyncNextAction::kind),
               field("at", &CloudSyncNextAction::at, null_when_absent),
               field("intent_ids", &CloudSyncNextAction::intent_ids),
               field("reason", &CloudSyncNextAction::reason, null_when_absent))

enum class CloudSyncBudgetLevelName { Low, Medium, High, Unlimited };
BQ_JSON_ENUM(CloudSyncBudgetLevelName, "CloudSyncBudgetLevel",
             item(CloudSyncBudgetLevelName::Low, "low", "Low"),
             item(CloudSyncBudgetLevelName::Medium, "medium", "Medium"),
             item(CloudSyncBudgetLevelName::High, "high", "High"),
             item(CloudSyncBudgetLevelName::Unlimited, "unlimited", "Unlimited"))

struct CloudSyncProviderIdentity {
  std::string provider;
  std::string account_key;
  std::optional<std::string> account_id;
  CloudSyncBudgetLevelName budget_level = CloudSyncBudgetLevelName::Low;
};
BQ_JSON_RECORD(CloudSyncProviderIdentity, "CloudSyncProviderIdentity",
               field("provider", &CloudSyncProviderIdentity::provider),
               field("account_key", &CloudSyncProviderIdentity::account_key),
               field("account_id", &CloudSyncProviderIdentity::account_id, null_when_absent),
               field("budget_level", &CloudSyncProviderIdentity::budget_level))

struct CloudSyncOverview {
  bool enabled = false;
  std::optional<std::string> retry_status;
  std::optional<int64_t> last_scan_at;
  int64_t pending_count = 0;
  int64_t uploading_count = 0;
  int64_t failed_count = 0;
  int64_t uploaded_count = 0;
};
BQ_JSON_RECORD(CloudSyncOverview, "CloudSyncOverview",
               field("enabled", &CloudSyncOverview::enabled),
               field("retry_status", &CloudSyncOverview::retry_status, null_when_absent),
               field("last_scan_at", &CloudSyncOverview::last_scan_at, null_when_absent),
               field("pending_count", &CloudSyncOverview::pending_count),
               field("uploading_count", &CloudSyncOverview::uploading_count),
               field("failed_count", &CloudSyncOverview::failed_count),
               field("uploaded_count", &CloudSyncOverview::uploaded_count))

// An object being written member by member.
struct ObjectWriter {
  std::string& out;
  bool first = true;
  // Appends `,` unless first, the key and `:`.
  void key(std::string_view name);
};

// The remote error with every key, absent values as null.
void write_provider_error(ObjectWriter& w, const std::optional<CloudRemoteError>& error);
void write_next_action(ObjectWriter& w, const std::optional<CloudSyncNextAction>& action);
void write_recovery_receipt(ObjectWriter& w, const std::optional<CloudSyncRecoveryReceipt>& r);
void write_additional_recovery_failures(ObjectWriter& w,
                                        const std::vector<CloudSyncRecoveryFailure>& failures);
void write_provider_identity(ObjectWriter& w,
                             const std::optional<CloudSyncProviderIdentity>& identity);
void write_local_overview(ObjectWriter& w, const std::optional<CloudSyncOverview>& overview);
void write_inflight_transaction_index(ObjectWriter& w, std::optional<uint64_t> index);

// Exactly one of the fifteen kind texts; any other fails with the
// unknown-variant error listing them.
Result<CloudRemoteErrorKind> remote_error_kind_from_text(std::string_view text);

}  // namespace bq::sync::records
