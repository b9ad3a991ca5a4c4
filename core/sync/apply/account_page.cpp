#include "core/sync/apply/account_page.h"

#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/apply/deferred_retry.h"
#include "core/sync/apply/scope_apply_entries.h"
#include "core/sync/apply/scope_transaction.h"
#include "core/sync/local_state/account_pull.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/state_store.h"

namespace bq::sync::apply {

namespace {

constexpr std::string_view kAccount = "account";

local_state::AccountRecordSet record_set(const domain::AccountScopeEntries& entries) {
  local_state::AccountRecordSet set;
  set.user_accounts = entries.user_accounts;
  set.ai_profiles = entries.ai_profiles;
  set.fonts = entries.fonts;
  set.settings = entries.settings;
  set.devices = entries.devices;
  set.reading_positions = entries.reading_positions;
  set.reading_session_slices = entries.reading_session_slices;
  return set;
}

}  // namespace

Result<AccountApplyResult> apply_account_delta_page(db::Connection& conn,
                                                    std::string_view account_key,
                                                    const AccountPullPage& page, int64_t now) {
  return run_scope_transaction(conn, [&]() -> Result<AccountApplyResult> {
    BQ_TRY(set_aside_unreadable_records(conn, page.entries.unreadable, now));
    local_state::AccountApplyOutcome outcome =
        BQ_TRY(local_state::apply_remote_account_records(conn, record_set(page.entries), now));
    AccountApplyResult result;
    result.applied = outcome.applied;
    result.local_wins.assign(outcome.local_wins.begin(), outcome.local_wins.end());
    result.changes = std::move(outcome.changes);

    // The list is sorted and free of duplicates already.
    const auto& books = result.changes.reading_statistics_book_uuids;
    if (!books.empty()) {
      for (const std::string& book : books) {
        BQ_CHECK(library::profile::record_book_profile_evidence(conn, book, now));
      }
      BQ_CHECK(library::profile::weigh_profile_evidence(conn, now));
    }
    if (!page.no_delta_listing) {
      BQ_CHECK(local_state::mark_account_progress_session(conn, std::nullopt));
    }

    const DeferredReplayResult replay = BQ_TRY(retry_deferred_remote_records(conn, now));
    domain::merge_change_batch(result.changes, new_remote_apply_batch(replay));
    merge_local_wins(result.local_wins, replay.local_newer_keys);

    BQ_CHECK(local_state::schedule_remote_republish_intent(conn, account_key, kAccount,
                                                           result.local_wins, now));
    if (!page.no_delta_listing) {
      BQ_CHECK(keep_delta_position(conn, account_key, kAccount, page.next_cursor, now));
    }
    return result;
  });
}

}  // namespace bq::sync::apply
