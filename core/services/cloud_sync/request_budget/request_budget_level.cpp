/*
 * Stores and reads the request budget level of the selected account. Both cores resolve the
 * account through read_sync_selection and fail when there is none. A set writes the level and
 * moves the waiting background intents in one transaction, so level and schedule change together
 * or not at all. The level returned is the one in effect, which for iCloud need not be the one
 * asked for.
 */
#include "core/services/cloud_sync/request_budget/request_budget_level.h"

#include "core/db/connection.h"
#include "core/services/cloud_sync/request_budget/selected_account.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/utils/text.h"

namespace bq::cloud_sync {

std::string_view request_budget_level_name(CloudSyncBudgetLevel level) {
  switch (level) {
    case CloudSyncBudgetLevel::Low:
      return "low";
    case CloudSyncBudgetLevel::Medium:
      return "medium";
    case CloudSyncBudgetLevel::High:
      return "high";
    case CloudSyncBudgetLevel::Unlimited:
      return "unlimited";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. With no default in
  // the switch, compilers can warn when a new level lacks its case.
  return "low";
}

Result<CloudSyncBudgetLevel> set_cloud_sync_request_budget_level_core(
    const settings::SettingsStore& store, CloudSyncBudgetLevel level, int64_t now) {
  db::Connection& conn = store.db;
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const auto account = BQ_TRY(read_sync_selection(store)).account;
  // Asking for Low here answers Unlimited, and the transaction ends with nothing written.
  if (account && account->preset == domain::CloudSyncProviderPresetId::ICloud) {
    return CloudSyncBudgetLevel::Unlimited;
  }
  if (!account) return fail(std::string(kCloudSyncProviderNotSelected));
  const std::string_view key = trim_unicode_whitespace(account->account_key);

  // The first set inserts the account's row; later ones change only the level, its flag and the
  // time, so the row's other columns keep their values.
  auto store_level = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_provider_runtime_state (account_key, budget_level, "
      "budget_level_configured, updated_at) VALUES (?1, ?2, 1, ?3) ON CONFLICT(account_key) DO "
      "UPDATE SET budget_level = excluded.budget_level, budget_level_configured = 1, "
      "updated_at = excluded.updated_at"));
  store_level.bind_all(key, request_budget_level_name(level), now);
  BQ_CHECK(store_level.run());

  // Pending background intents follow the new pace, later as well as earlier:
  // due after the delay of a head check at the new level.
  auto repace = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_intents SET earliest_at = ?1, updated_at = ?2 WHERE account_key = ?3 "
      "AND status = 'pending' AND reason IN ('background_head_check', 'background_scan', "
      "'foreground_idle_head_check')"));
  // The old due time plays no part: at now 50000 a level with a 15 s delay gives 50015, whether
  // the intent was due at 50001 or 50300.
  repace.bind_all(
      sync::local_state::saturating_add(now, sync::local_state::head_check_delay_seconds(level)),
      now, key);
  BQ_CHECK(repace.run());
  BQ_CHECK(tx.commit());
  return level;
}

Result<CloudSyncBudgetLevel> get_cloud_sync_request_budget_level_core(
    const settings::SettingsStore& store) {
  const auto account = BQ_TRY(read_sync_selection(store)).account;
  if (!account) return fail(std::string(kCloudSyncProviderNotSelected));
  // Needs no stored row: an iCloud preset reads as Unlimited without one. The view points into
  // account, which lives until the call has returned.
  return sync::local_state::load_request_budget_level(
      store.db, account->preset,
      account->account_id ? std::optional<std::string_view>(*account->account_id) : std::nullopt);
}

}  // namespace bq::cloud_sync
