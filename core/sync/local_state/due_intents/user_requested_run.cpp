/*
 * Clears the waits that stand between a user's request and a run, working directly on the stored
 * provider state and the book file rows. The old full-store mark goes first, then the provider
 * block if its recorded failure permits, then the retry times of book files.
 */
#include "core/sync/local_state/due_intents/user_requested_run.h"

#include <string>

#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

constexpr std::string_view kStorageFull = "storage_full";

}  // namespace

bool user_run_lifts_block(std::string_view error_class) {
  if (error_class == kStorageFull) return true;
  if (error_class == "request_limited") return false;
  return storage::is_transient_cloud_error(error_class) &&
         !storage::requires_user_action_error(error_class);
}

Status lift_pauses_for_user_run(db::Connection& conn, std::string_view account_key, int64_t now) {
  const std::string account(trim_unicode_whitespace(account_key));
  // Has to precede the read below: a full store still marked as needing the user would fail the
  // `requires_user_action` test and keep its block.
  BQ_CHECK(forget_full_store_user_wait(conn, account));
  const ProviderRuntimeState state = BQ_TRY(get_provider_runtime_state(conn, account));
  // A block that ends exactly at `now` is already over and is left alone.
  if (state.blocked_until && *state.blocked_until > now && !state.requires_user_action &&
      !state.last_retry_after && state.last_error_class &&
      user_run_lifts_block(*state.last_error_class)) {
    BQ_CHECK(clear_provider_runtime_failure(conn, account, now));
  }
  // Runs whether or not the block was lifted. With `now` at 10000, a retry time of 10900 is
  // cleared, while one of 10000 or earlier is already due and stays.
  return run_bound(conn,
                   "UPDATE cloud_book_files SET next_attempt_at = NULL WHERE status IN ('failed', "
                   "'catalog_pending') AND next_attempt_at > ?1",
                   now);
}

Status forget_full_store_user_wait(db::Connection& conn, std::string_view account_key) {
  return run_bound(conn,
                   "UPDATE cloud_sync_provider_runtime_state SET requires_user_action = 0 WHERE "
                   "account_key = ?1 AND requires_user_action = 1 AND last_error_class = ?2",
                   std::string(trim_unicode_whitespace(account_key)), kStorageFull);
}

}  // namespace bq::sync::local_state
