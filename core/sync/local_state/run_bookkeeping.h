// Run bookkeeping shared by the run driver and the request governor: the
// provider runtime state of each account (budget level, block after
// failures, last error) and the bounded run log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::local_state {

enum class CloudSyncBudgetLevel { Low, Medium, High, Unlimited };

// Trimmed and compared without regard to ASCII case; anything else is low.
CloudSyncBudgetLevel parse_budget_level(std::string_view text);

// What the settlement of a run reads of the error that ended it, taken from
// the error's typed records by the pass.
struct RunFailureCause {
  // The provider refused the run's requests: an earlier failure blocks the
  // account, and its stored class says why.
  bool provider_blocked = false;
  bool operator==(const RunFailureCause&) const = default;
};

struct ProviderRuntimeState {
  CloudSyncBudgetLevel budget_level = CloudSyncBudgetLevel::Low;
  std::optional<int64_t> blocked_until;
  int64_t throttle_streak = 0;
  std::optional<std::string> last_error_class;
  std::optional<int64_t> last_retry_after;
  std::optional<int64_t> last_remote_check_at;
  std::optional<std::string> last_failure_json;
  bool requires_user_action = false;
  bool operator==(const ProviderRuntimeState&) const = default;
};

struct ProviderFailure {
  std::optional<int64_t> blocked_until;
  std::optional<std::string> error_class;
  std::optional<int64_t> retry_after;
  std::optional<std::string> failure_json;
  bool requires_user_action = false;
};

// True for the failure classes that only the user can resolve.
bool is_user_action_failure_class(std::string_view error_class);

Result<ProviderRuntimeState> get_provider_runtime_state(db::Connection& conn,
                                                        std::string_view account_key);
// Records a failure; the streak counts consecutive failures of one class
// that arrive after the previous block ended, at most 100.
Status save_provider_runtime_state(db::Connection& conn, std::string_view account_key,
                                   const ProviderFailure& failure, int64_t now);
Status record_provider_runtime_error(db::Connection& conn, std::string_view account_key,
                                     std::optional<int64_t> blocked_until,
                                     std::optional<std::string> error_class,
                                     std::optional<int64_t> retry_after, int64_t now);
// Clears the failure state; the budget level and the last remote check stay.
Status clear_provider_runtime_failure(db::Connection& conn, std::string_view account_key,
                                      int64_t now);
// The same clearing, with the time of a complete remote check.
Status record_provider_remote_check(db::Connection& conn, std::string_view account_key,
                                    int64_t now);

inline constexpr int64_t kRunLogRows = 1000;

struct CloudSyncLogEntry {
  std::optional<std::string> uuid;
  std::string run_id;
  std::optional<std::string> file_key;
  std::string stage;
  std::string level;
  std::string message;
  std::string details_json = "{}";
  int64_t created_at = 0;
};

// Stores the entry (with a fresh uuid when it has none) and keeps the newest
// 1000 rows of the log.
Result<CloudSyncLogEntry> append_cloud_sync_log(db::Connection& conn, CloudSyncLogEntry entry);

}  // namespace bq::sync::local_state
