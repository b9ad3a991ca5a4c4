#include "core/services/cloud_sync/request_budget/host_failure.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/db/connection.h"
#include "core/json/text_format.h"
#include "core/services/cloud_sync/request_budget/selected_account.h"
#include "core/sync/local_state/due_intents/next_action.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/text.h"

namespace bq::cloud_sync {

namespace {

using domain::CloudRemoteErrorKind;
using sync::local_state::saturating_add;

constexpr int64_t kTransientDelays[] = {5, 10, 30, 60};

bool mentions_provider_block(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("cloud_provider_blocked") != std::string::npos;
}

// Retry time of an iCloud error when the transient schedule gives none.
int64_t cloudkit_fallback_retry(CloudRemoteErrorKind kind, std::string_view error_class,
                                int64_t now) {
  switch (kind) {
    case CloudRemoteErrorKind::Authentication:
    case CloudRemoteErrorKind::PermissionDenied:
    case CloudRemoteErrorKind::StorageQuotaExceeded:
    case CloudRemoteErrorKind::InvalidConfiguration:
      return saturating_add(now, 1800);
    case CloudRemoteErrorKind::RateLimited:
    case CloudRemoteErrorKind::TemporarilyUnavailable:
    case CloudRemoteErrorKind::NetworkUnavailable:
    case CloudRemoteErrorKind::TimeoutUnknownOutcome:
      return saturating_add(now, 5);
    default:
      return saturating_add(now, sync::storage::retry_delay_for_error_code(error_class));
  }
}

std::optional<int64_t> signed_seconds(std::optional<uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<int64_t>(std::min<uint64_t>(*value, INT64_MAX));
}

}  // namespace

Result<sync::records::CloudSyncNextAction> record_cloud_sync_host_failure_core(
    const settings::SettingsStore& store, std::string_view error, int64_t now,
    bool network_available, bool host_available) {
  db::Connection& conn = store.db;
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const SyncSelection selection = BQ_TRY(read_sync_selection(store));
  if (!selection.enabled) return fail(std::string(kCloudSyncDisabled));
  if (!selection.account) return fail(std::string(kCloudProviderNotSelected));
  const std::string& key = selection.account->account_key;
  const auto state = BQ_TRY(sync::local_state::get_provider_runtime_state(conn, key));
  const int64_t streak = std::max<int64_t>(state.throttle_streak, 0);

  sync::local_state::ProviderFailure failure;
  int64_t retry_at = now;
  if (auto cloudkit = sync::storage::parse_cloudkit_error_text(error, now);
      cloudkit && cloudkit->provider == "icloud") {
    const std::string error_class(sync::storage::host_error_code_for_kind(cloudkit->kind));
    retry_at = sync::storage::transient_retry_at("cloud-provider", *cloudkit, streak, now)
                   .value_or(cloudkit_fallback_retry(cloudkit->kind, error_class, now));
    failure.error_class = error_class;
    failure.retry_after = signed_seconds(cloudkit->retry_after);
    failure.requires_user_action = true;
  } else {
    std::string error_class = sync::storage::classify_cloud_sync_failure(error).error_class;
    // A report that the provider was found blocked keeps the block's reason.
    if (mentions_provider_block(error) && state.last_error_class) {
      error_class = *state.last_error_class;
    }
    const int64_t delay = sync::storage::is_transient_cloud_error(error_class)
                              ? kTransientDelays[std::min<int64_t>(streak, 3)]
                              : sync::storage::retry_delay_for_error_code(error_class);
    retry_at = saturating_add(now, delay);
    failure.failure_json =
        json::write_json(nlohmann::json{{"kind", error_class}, {"source", "host_preflight"}});
    failure.requires_user_action = sync::storage::requires_user_action_error(error_class);
    failure.error_class = std::move(error_class);
  }
  // A block already in force that ends later stays.
  const bool earlier_block_longer =
      state.blocked_until && *state.blocked_until > now && *state.blocked_until > retry_at;
  failure.blocked_until = earlier_block_longer ? *state.blocked_until : retry_at;
  BQ_CHECK(sync::local_state::save_provider_runtime_state(conn, key, failure, now));

  auto next = BQ_TRY(sync::local_state::repair_legacy_sync_obligations(
      conn, {key, now, network_available, host_available}));
  BQ_CHECK(tx.commit());
  return next;
}

}  // namespace bq::cloud_sync
