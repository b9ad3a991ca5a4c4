/*
 * Writes and reads the result text of a run under its trimmed account key and run id. Storing
 * upserts the row first, then prunes the account's old rows, and cleans up intent history only
 * outside a transaction. Loading returns the raw text, and the decoding variant builds on it.
 */
#include "core/sync/local_state/settlement/run_result_store.h"

#include <utility>

#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/intent_claims.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

constexpr int64_t kResultRetentionSeconds = 86400;
constexpr int64_t kKeptIntentHistory = 128;

}  // namespace

Status store_cloud_sync_run_result(db::Connection& conn, std::string_view account_key,
                                   std::string_view run_id, std::string_view result_json,
                                   int64_t now) {
  // Trimming comes before the checks, so an argument of nothing but whitespace is refused, and the
  // stored keys match those the loader trims in the same way.
  const std::string account{trim_unicode_whitespace(account_key)};
  const std::string run{trim_unicode_whitespace(run_id)};
  const std::string json{trim_unicode_whitespace(result_json)};
  if (account.empty()) return fail("account_key is required");
  if (run.empty()) return fail("run_id is required");
  if (json.empty()) return fail("result_json is required");
  BQ_CHECK(run_bound(conn,
                     "INSERT INTO cloud_sync_run_results (account_key, run_id, result_json, "
                     "completed_at) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(account_key, run_id) DO "
                     "UPDATE SET result_json = excluded.result_json, "
                     "completed_at = excluded.completed_at",
                     account, run, json, now));
  // The comparison is strict: a result completed at T survives a store at T + 86400 and goes at T
  // + 86401. The row just written has completed_at equal to now, so it is never caught.
  BQ_CHECK(run_bound(conn,
                     "DELETE FROM cloud_sync_run_results WHERE account_key = ?1 AND "
                     "completed_at < ?2",
                     account, saturating_sub(now, kResultRetentionSeconds)));
  if (!conn.in_transaction()) {
    // History pruning is housekeeping: its failure must not fail the store.
    (void)prune_cloud_sync_intent_history(conn, account, now, kKeptIntentHistory);
  }
  return {};
}

Result<std::optional<std::string>> load_cloud_sync_run_result(db::Connection& conn,
                                                              std::string_view account_key,
                                                              std::string_view run_id) {
  return db::query_optional<std::string>(
      conn, "SELECT result_json FROM cloud_sync_run_results WHERE account_key = ?1 AND run_id = ?2",
      &db::Statement::text, std::string(trim_unicode_whitespace(account_key)),
      std::string(trim_unicode_whitespace(run_id)));
}

Result<std::optional<records::CloudSyncRunResult>> load_decoded_cloud_sync_run_result(
    db::Connection& conn, std::string_view account_key, std::string_view run_id) {
  auto text = BQ_TRY(load_cloud_sync_run_result(conn, account_key, run_id));
  // A run without a row gives an empty optional, while stored text that does not decode comes back
  // as an error, so callers can tell the two apart.
  if (!text) return std::optional<records::CloudSyncRunResult>();
  auto decoded = BQ_TRY(records::decode_cloud_sync_run_result(*text));
  return std::optional<records::CloudSyncRunResult>(std::move(decoded));
}

}  // namespace bq::sync::local_state
