/*
 * Turns a failure reported by the host into a stored block on the selected account and answers
 * with the next action. The class is checked first; then one transaction covers reading the
 * selection and the runtime state, saving the new block and working out the answer. The delay
 * follows from the class and, for transient ones, also from the stored throttle streak.
 */
#include "core/services/cloud_sync/request_budget/host_failure.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/db/connection.h"
#include "core/json/text_format.h"
#include "core/services/cloud_sync/request_budget/selected_account.h"
#include "core/sync/local_state/due_intents/next_action.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/error_codes.h"

namespace bq::cloud_sync {

Error cloud_sync_disabled_error() {
  return Error(error_code::kCloudSyncDisabled, "cloud sync is switched off");
}

Error cloud_provider_not_selected_error() {
  return Error(error_code::kCloudProviderNotSelected, "no storage is chosen for cloud sync");
}

namespace {

using sync::local_state::saturating_add;

// Seconds, picked by the stored streak and capped at the last entry: streak 0 gives 5, 2 gives 30,
// 7 gives 60.
constexpr int64_t kTransientDelays[] = {5, 10, 30, 60};

}  // namespace

Result<sync::records::CloudSyncNextAction> record_cloud_sync_host_failure_core(
    const settings::SettingsStore& store, const CloudSyncHostFailure& reported, int64_t now,
    bool network_available, bool host_available) {
  if (!sync::storage::is_failure_class(reported.error_class)) {
    return fail(Error(error_code::kInvalidArgs,
                      fmt::format("unknown cloud sync failure class `{}`", reported.error_class)));
  }
  db::Connection& conn = store.db;
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const SyncSelection selection = BQ_TRY(read_sync_selection(store));
  if (!selection.enabled) return fail(cloud_sync_disabled_error());
  if (!selection.account) return fail(cloud_provider_not_selected_error());
  const std::string& key = selection.account->account_key;
  const auto state = BQ_TRY(sync::local_state::get_provider_runtime_state(conn, key));
  // A negative stored value counts as 0, because the streak becomes an array index below.
  const int64_t streak = std::max<int64_t>(state.throttle_streak, 0);

  std::string error_class = reported.error_class;
  // A report that the provider was found blocked keeps the block's reason.
  if (reported.provider_blocked && state.last_error_class) error_class = *state.last_error_class;
  const int64_t delay = sync::storage::is_transient_cloud_error(error_class)
                            ? kTransientDelays[std::min<int64_t>(streak, 3)]
                            : sync::storage::retry_delay_for_error_code(error_class);
  const int64_t retry_at = saturating_add(now, delay);
  sync::local_state::ProviderFailure failure;
  failure.failure_json =
      json::write_json(nlohmann::json{{"kind", error_class}, {"source", "host_preflight"}});
  failure.requires_user_action = sync::storage::requires_user_action_error(error_class);
  // Moved only now, after the delay, the JSON and the user-action test have read it.
  failure.error_class = std::move(error_class);
  // A block already in force that ends later stays.
  const bool earlier_block_longer =
      state.blocked_until && *state.blocked_until > now && *state.blocked_until > retry_at;
  // With now at 10010 and a delay of 5, retry_at is 10015; a stored block until 11800 would stay,
  // while the class saved is still the new one.
  failure.blocked_until = earlier_block_longer ? *state.blocked_until : retry_at;
  BQ_CHECK(sync::local_state::save_provider_runtime_state(conn, key, failure, now));

  // Runs after the save on the same connection, so it works with the block just written. An error
  // here returns before the commit and drops that block too.
  auto next = BQ_TRY(sync::local_state::repair_legacy_sync_obligations(
      conn, {key, now, network_available, host_available}));
  BQ_CHECK(tx.commit());
  return next;
}

}  // namespace bq::cloud_sync
