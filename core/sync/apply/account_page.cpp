/*
 * Applies one pulled page of account records within a single transaction. Unreadable records are
 * set aside first. The readable ones are tried as one set and, if that fails, one by one under
 * savepoints. Both ways yield the same outcome type, which then drives the profile evidence, the
 * replay of deferred records, the republish intent and, last of all, the stored pull position. An
 * error returned from any step leaves the transaction function early, before the position is
 * stored.
 */
#include "core/sync/apply/account_page.h"

#include <type_traits>

#include "core/json/record.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/apply/deferred_retry.h"
#include "core/sync/apply/scope_apply_entries.h"
#include "core/sync/apply/scope_transaction.h"
#include "core/sync/local_state/account_pull.h"
#include "core/sync/local_state/account_records.h"
#include "core/sync/local_state/intent_scheduling.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/records/entity_codecs.h"
#include "core/utils/string_lists.h"

namespace bq::sync::apply {

namespace {

// Scope name shared by the parked records, the republish intent and the stored delta position; the
// three have to agree on it.
constexpr std::string_view kAccount = "account";

// `from` is taken by value so that its sets and batches can be emptied into `into`; a key both
// sides hold ends up in `into` once.
void merge_outcome(local_state::AccountApplyOutcome& into, local_state::AccountApplyOutcome from) {
  into.local_wins.merge(from.local_wins);
  domain::merge_change_batch(into.changes, std::move(from.changes));
  into.applied += from.applied;
}

// The account records that the retry of set-aside records replays.
template <class Entry>
constexpr bool kReplayed = std::is_same_v<Entry, domain::CloudSettingEntry> ||
                           std::is_same_v<Entry, domain::CloudReadingPositionEntry> ||
                           std::is_same_v<Entry, domain::CloudReadingSessionSliceEntry>;

// One record (`entry` of the list `member`) applied alone under a
// savepoint; when it cannot be applied it is undone and set aside with its
// reason, to be retried as any set-aside record. A record of a kind the
// retry does not replay fails the page as before.
template <class Entry>
Status apply_or_set_aside(db::Connection& conn, const Entry& entry,
                          std::vector<Entry> local_state::AccountRecordSet::*member, int64_t now,
                          local_state::AccountApplyOutcome& total) {
  local_state::AccountRecordSet one;
  (one.*member).push_back(entry);
  // Opened before the write so that a failure halfway through this record undoes this record
  // alone, not those applied before it.
  auto savepoint = BQ_TRY(db::Savepoint::begin(conn, "account_record"));
  auto applied = local_state::apply_remote_account_records(conn, one, now);
  if (applied) {
    BQ_CHECK(savepoint.release());
    merge_outcome(total, std::move(*applied));
    return {};
  }
  // Has to come before the set-aside row is written: a later rollback would erase that row
  // together with the failed record.
  BQ_CHECK(savepoint.rollback());
  if constexpr (!kReplayed<Entry>) return fail(std::move(applied).error());
  const std::string uuid(domain::entity_identity(entry));
  std::optional<std::string_view> book;
  // Entry kinds without a book_uuid member leave `book` empty. The view borrows from `entry`,
  // which outlives this call.
  if constexpr (requires { entry.book_uuid; }) book = entry.book_uuid;
  const std::string payload = json::write(entry);
  // `total` is untouched on this path, so a record set aside does not count as applied, and an OK
  // status lets the loop go on to the next record.
  return set_aside_remote_record(conn,
                                 ParkedRemoteRecord{
                                     .scope = kAccount,
                                     .entity_type = records::kEntityKind<Entry>.entity_type,
                                     .entity_uuid = uuid,
                                     .book_uuid = book,
                                     .parent = std::nullopt,
                                     .remote_version = local_state::account_record_version(entry),
                                     .payload_json = payload,
                                 },
                                 applied.error().display(), now);
}

}  // namespace

Result<local_state::AccountApplyOutcome> apply_account_records_setting_aside(
    db::Connection& conn, const local_state::AccountRecordSet& set, int64_t now) {
  {
    // The block ends this savepoint before the ones per record begin. Its rollback takes back the
    // whole set, so the second pass starts from the state before the page.
    auto savepoint = BQ_TRY(db::Savepoint::begin(conn, "account_page"));
    auto whole = local_state::apply_remote_account_records(conn, set, now);
    if (whole) {
      BQ_CHECK(savepoint.release());
      return whole;
    }
    BQ_CHECK(savepoint.rollback());
  }
  using Set = local_state::AccountRecordSet;
  // Starts empty: nothing counted during the failed first try is carried over.
  local_state::AccountApplyOutcome total;
  // Generic over the member pointer, so each list picks the apply_or_set_aside of its own entry
  // type; the first error stops the pass.
  const auto each = [&](auto member) -> Status {
    for (const auto& entry : set.*member) {
      BQ_CHECK(apply_or_set_aside(conn, entry, member, now, total));
    }
    return {};
  };
  // Each list is named by hand. One left out here would still be applied by the whole-set try but
  // be dropped silently by this pass.
  BQ_CHECK(each(&Set::user_accounts));
  BQ_CHECK(each(&Set::ai_profiles));
  BQ_CHECK(each(&Set::settings));
  BQ_CHECK(each(&Set::fonts));
  BQ_CHECK(each(&Set::devices));
  BQ_CHECK(each(&Set::reading_positions));
  BQ_CHECK(each(&Set::reading_session_slices));
  // Done once after the last merge; the page function walks the statistics books counting on a
  // sorted list without duplicates.
  domain::normalize_change_batch(total.changes);
  return total;
}

Result<AccountApplyResult> apply_account_delta_page(db::Connection& conn,
                                                    std::string_view account_key,
                                                    const AccountPullPage& page, int64_t now) {
  return run_scope_transaction(conn, [&]() -> Result<AccountApplyResult> {
    BQ_TRY(set_aside_unreadable_records(conn, page.entries.unreadable, now));
    local_state::AccountApplyOutcome outcome = BQ_TRY(apply_account_records_setting_aside(
        conn, local_state::account_record_set(page.entries), now));
    AccountApplyResult result;
    // Counts the page's own records; what the replay below applies is not added.
    result.applied = outcome.applied;
    result.local_wins.assign(outcome.local_wins.begin(), outcome.local_wins.end());
    result.changes = std::move(outcome.changes);

    // The list is sorted and free of duplicates already.
    const auto& books = result.changes.reading_statistics_book_uuids;
    // Evidence is recorded for every changed book first and weighed once afterwards, not once per
    // book.
    if (!books.empty()) {
      for (const std::string& book : books) {
        BQ_CHECK(library::profile::record_book_profile_evidence(conn, book, now));
      }
      BQ_CHECK(library::profile::weigh_profile_evidence(conn, now));
    }
    if (!page.no_delta_listing) {
      BQ_CHECK(local_state::mark_account_progress_session(conn, std::nullopt));
    }

    // Runs after the page's records are in, so a parked record can build on rows this page
    // brought.
    const DeferredReplayResult replay = BQ_TRY(retry_deferred_remote_records(conn, now));
    domain::merge_change_batch(result.changes, new_remote_apply_batch(replay));
    // Joined before the intent is scheduled, so that one intent covers the local wins of both the
    // page and the replay.
    append_sorted_unique(result.local_wins, replay.local_newer_keys);

    BQ_CHECK(local_state::schedule_remote_republish_intent(conn, account_key, kAccount,
                                                           result.local_wins, now));
    // An empty next_cursor is passed on as well, and the stored cursor is then removed rather than
    // kept.
    if (!page.no_delta_listing) {
      BQ_CHECK(keep_delta_position(conn, account_key, kAccount, page.next_cursor, now));
    }
    return result;
  });
}

}  // namespace bq::sync::apply
