/*
 * Brings pulled reading positions and reading session slices into the local database. A record of
 * an excluded book is skipped, one whose book has no row yet is parked, and the rest are merged: a
 * position by weighing the local version against the remote one, a slice by its own merge. What
 * happened gathers in the AccountApplyOutcome passed along: changed books, a count, and the keys
 * whose local version has to be sent again. The entry point for one book puts an account apply,
 * profile evidence, an optional replay of parked records and the request to send local wins again
 * into one transaction.
 */
#include "core/sync/local_state/progress_pull.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/db/rows/devices/device_rows.h"
#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/library/reading/reading_positions.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/local_state/upload_records.h"
#include "core/sync/local_state/version_order.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

// These names are stored as the entity type of parked records, conflicts and received versions,
// and they begin the keys in local_wins. Changing one would cut off the rows already written under
// it.
constexpr std::string_view kPositionType = "reading_position";
constexpr std::string_view kSliceType = "reading_session_slice";

// The flag saves a query per record when nothing is excluded. It has to be true as soon as one
// book is excluded, or records of that book would be applied.
Result<bool> skipped_as_excluded(db::Connection& conn, const AccountApplyScope& scope,
                                 std::string_view book_uuid) {
  if (!scope.any_book_excluded) return false;
  return is_book_excluded(conn, book_uuid);
}

// A device known only from one of its positions gets a nameless row that its
// own record replaces later.
Status ensure_position_device(db::Connection& conn, std::string_view device_uuid, int64_t now) {
  // A device that already has a row is left as it is, so a position cannot blank a name that is
  // already there.
  if (BQ_TRY(db::get_cloud_device(conn, device_uuid))) return {};
  auto stmt = BQ_TRY(
      conn.prepare("INSERT INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
                   "last_seen_at, last_synced_at, deleted_at, sync_status, last_sync_error) "
                   "VALUES (?1, '', ?2, ?2, ?2, ?2, NULL, 'synced', NULL)"));
  stmt.bind_all(device_uuid, now);
  BQ_CHECK(stmt.run());
  BQ_TRY(db::require_cloud_device(conn, device_uuid));
  return {};
}

// Only a position of this device is queued and reported as a local win. If the kept version
// belongs to another device, the local row simply stays and nothing is sent from here.
Status keep_local_position(db::Connection& conn, const domain::CloudReadingPositionEntry& remote,
                           const AccountApplyScope& scope, AccountApplyOutcome& outcome) {
  if (remote.device_uuid != scope.current_device_uuid) return {};
  BQ_CHECK(enqueue_reading_position_upsert(conn, remote.book_uuid, remote.device_uuid, scope.now));
  outcome.local_wins.insert(fmt::format(
      "{}:{}", kPositionType, db::format_entity_key(remote.book_uuid, remote.device_uuid)));
  return {};
}

// The stored position's place against the account: a change made here and
// not yet sent, and the version last received or sent.
Result<LocalVersionOrigin> position_origin(db::Connection& conn,
                                           const db::BookReadingPosition& stored,
                                           std::string_view key) {
  // Any status other than 'synced' counts as a change not yet sent, not just 'pending'.
  return LocalVersionOrigin{stored.sync_status != "synced",
                            BQ_TRY(received_version(conn, kPositionType, key))};
}

// The version that did not stay, kept beside the other as an open conflict:
// of one second as the account records keep them, or of two changes made
// without each other's version.
Status keep_position_loser(db::Connection& conn, std::string_view key,
                           const domain::CloudReadingPositionEntry& local,
                           const domain::CloudReadingPositionEntry& remote,
                           RemoteRecordDecision decision, int64_t now) {
  // Called only for the two same-second and the two concurrent decisions, so whatever is not
  // concurrent here is a same-second conflict. Both versions are stored whole as JSON, the local
  // one first, whichever of them won.
  const bool concurrent = decision == RemoteRecordDecision::kConcurrentLocalWins ||
                          decision == RemoteRecordDecision::kConcurrentRemoteWins;
  return record_open_conflict(conn, kPositionType, key, remote.book_uuid, json::write(local),
                              json::write(remote),
                              concurrent ? kConcurrentChangeConflict : kSameVersionConflict, now);
}

// The exclusion test comes first so that a record of an excluded book is not even parked. After
// that the book row, the device row and the stored position are looked at in turn, and only a
// remote version that may replace the local one reaches the write at the end.
Status apply_position(db::Connection& conn, const domain::CloudReadingPositionEntry& remote,
                      const AccountApplyScope& scope, AccountApplyOutcome& outcome) {
  if (BQ_TRY(skipped_as_excluded(conn, scope, remote.book_uuid))) return {};
  const std::string key = db::format_entity_key(remote.book_uuid, remote.device_uuid);
  if (!BQ_TRY(book_row_exists(conn, remote.book_uuid))) {
    // A deletion has nothing to wait for. It removes what was parked under this key instead, so
    // that an earlier place is not replayed when the book arrives.
    if (remote.deleted_at) return delete_deferred_account_record(conn, kPositionType, key);
    return park_deferred_remote_record(conn,
                                       {"account", kPositionType, key, remote.book_uuid,
                                        account_record_version(remote), json::write(remote)},
                                       scope.now);
  }
  // Runs before the versions are compared, so the device is known even if the local position wins.
  BQ_CHECK(ensure_position_device(conn, remote.device_uuid, scope.now));

  const auto stored = BQ_TRY(
      library::reading::get_book_reading_position(conn, remote.book_uuid, remote.device_uuid));
  if (stored) {
    // Cut down to the exchange type, so that both sides are compared, and kept in a conflict, with
    // the same fields.
    const domain::CloudReadingPositionEntry local = *stored;
    // The order every applier follows: a place this device made is told
    // from one it received, and of two places of one second the one the
    // log kept stays wherever the local place is on the account already.
    const LocalEntitySnapshot snapshot{local.updated_at, local.deleted_at, json::write(local)};
    const nlohmann::json remote_value =
        BQ_TRY(detail::entry_value(remote, "serialize right snapshot"));
    const RemoteRecordDecision decision = BQ_TRY(decide_remote_record(
        snapshot, remote_value, {remote.updated_at, remote.deleted_at, remote.base_change_time},
        BQ_TRY(position_origin(conn, *stored, key))));
    switch (decision) {
      // No row needs writing, but open conflicts of this key are settled and the version is noted
      // as received, which later decisions read through position_origin. The record does not count
      // as applied.
      case RemoteRecordDecision::kEqual:
        BQ_TRY(resolve_cloud_sync_conflicts(conn, kPositionType, key, scope.now));
        return record_received_version(conn, kPositionType, key, account_record_version(remote));
      case RemoteRecordDecision::kSameSecondLocalWins:
      case RemoteRecordDecision::kConcurrentLocalWins:
        // The losing remote version is kept as a conflict first; from there on this is an ordinary
        // local win. A plain kLocalWins enters below and leaves no conflict behind.
        BQ_CHECK(keep_position_loser(conn, key, local, remote, decision, scope.now));
        [[fallthrough]];
      case RemoteRecordDecision::kLocalWins:
        return keep_local_position(conn, remote, scope, outcome);
      case RemoteRecordDecision::kSameSecondRemoteWins:
      case RemoteRecordDecision::kConcurrentRemoteWins:
        // Kept before the write below replaces the local row, since afterwards the local version
        // could no longer be read from it.
        BQ_CHECK(keep_position_loser(conn, key, local, remote, decision, scope.now));
        break;
      // These decisions record no conflict. They go on to the write below, whose result tells
      // whether the row changed.
      case RemoteRecordDecision::kRemoteWins:
      case RemoteRecordDecision::kInsert:
      case RemoteRecordDecision::kIgnoreTombstone:
        break;
    }
  }
  // The received version is noted only once the remote position has been written; otherwise a
  // version would count as received while the row still holds another. If the write reports no
  // change, the local row stands and is treated as a local win.
  if (BQ_TRY(library::reading::apply_remote_reading_position(conn, remote, scope.now))) {
    BQ_CHECK(record_received_version(conn, kPositionType, key, account_record_version(remote)));
    outcome.changes.reading_position_book_uuids.push_back(remote.book_uuid);
    ++outcome.applied;
    return {};
  }
  return keep_local_position(conn, remote, scope, outcome);
}

Status apply_slice(db::Connection& conn, const domain::CloudReadingSessionSliceEntry& remote,
                   const AccountApplyScope& scope, AccountApplyOutcome& outcome) {
  if (BQ_TRY(skipped_as_excluded(conn, scope, remote.book_uuid))) return {};
  if (!BQ_TRY(book_row_exists(conn, remote.book_uuid))) {
    if (remote.deleted_at) return delete_deferred_account_record(conn, kSliceType, remote.uuid);
    // A parked record needs a version to compare, and a negative time is raised to 0: an
    // updated_at of -5 is parked as version 0.
    return park_deferred_remote_record(
        conn,
        {"account", kSliceType, remote.uuid, remote.book_uuid,
         std::max<int64_t>(remote.updated_at, 0), json::write(remote)},
        scope.now);
  }
  if (BQ_TRY(db::merge_remote_reading_session_slice(conn, remote, scope.now, true))) {
    // Added once per merged slice, so a book with several slices can appear several times at this
    // point.
    outcome.changes.reading_statistics_book_uuids.push_back(remote.book_uuid);
    ++outcome.applied;
  }
  // Asked after the merge and whatever it returned: a slice still marked pending holds something
  // the account has yet to receive. One record can therefore count as applied and be a local win
  // too. A slice without a row counts as not pending.
  const auto pending = BQ_TRY(db::query_optional<bool>(
      conn, "SELECT sync_status = 'pending' FROM book_reading_session_slices WHERE uuid = ?1",
      &db::Statement::boolean, remote.uuid));
  if (pending.value_or(false))
    outcome.local_wins.insert(fmt::format("{}:{}", kSliceType, remote.uuid));
  return {};
}

}  // namespace

// Meant to run ahead of apply_pulled_slices, as it only examines the slices and ends at the first
// one that fails. A slice whose uuid is already stored must also agree with the stored one in
// identity; a new uuid has nothing to be compared with.
Status check_pulled_slices(db::Connection& conn,
                           std::span<const domain::CloudReadingSessionSliceEntry> slices,
                           bool any_book_excluded) {
  for (const auto& slice : slices) {
    // Passed over as in apply_slice, so a malformed slice of a book that will not be applied
    // cannot fail the check.
    if (any_book_excluded && BQ_TRY(is_book_excluded(conn, slice.book_uuid))) continue;
    BQ_CHECK(db::validate_reading_session_slice(slice));
    if (auto stored = BQ_TRY(db::get_reading_session_slice(conn, slice.uuid))) {
      BQ_CHECK(db::check_reading_session_slice_identity(*stored, slice));
    }
  }
  return {};
}

// Stops at the first error. Positions applied before it are already written and listed in the
// outcome, so the caller needs a transaction around the call to undo them.
Status apply_pulled_positions(db::Connection& conn,
                              std::span<const domain::CloudReadingPositionEntry> positions,
                              const AccountApplyScope& scope, AccountApplyOutcome& outcome) {
  for (const auto& position : positions) BQ_CHECK(apply_position(conn, position, scope, outcome));
  return {};
}

Status apply_pulled_slices(db::Connection& conn,
                           std::span<const domain::CloudReadingSessionSliceEntry> slices,
                           const AccountApplyScope& scope, AccountApplyOutcome& outcome) {
  for (const auto& slice : slices) BQ_CHECK(apply_slice(conn, slice, scope, outcome));
  return {};
}

// All writes share one transaction, and an error on the way returns before the commit. A blank
// book uuid applies nothing and gives back an empty batch.
Result<domain::CoreDomainChangeBatch> apply_book_progress_records(
    db::Connection& conn, std::string_view book_uuid, const AccountRecordSet& pulled, int64_t now,
    const DeferredRecordReplay& replay, const AccountRecordsApply& apply) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  const std::string_view book = trim_unicode_whitespace(book_uuid);
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  std::set<std::string> local_wins;
  if (!book.empty()) {
    // Carries over the device uuid and this book's positions and slices only, so anything else in
    // the pulled set is not applied here.
    AccountRecordSet subset;
    subset.device_uuid = pulled.device_uuid;
    std::copy_if(pulled.reading_positions.begin(), pulled.reading_positions.end(),
                 std::back_inserter(subset.reading_positions),
                 [&](const auto& position) { return position.book_uuid == book; });
    std::copy_if(pulled.reading_session_slices.begin(), pulled.reading_session_slices.end(),
                 std::back_inserter(subset.reading_session_slices),
                 [&](const auto& slice) { return slice.book_uuid == book; });
    // An empty `apply` falls back to the usual account apply; a caller can pass its own to replace
    // that step.
    AccountApplyOutcome outcome =
        BQ_TRY(apply ? apply(conn, subset, now) : apply_remote_account_records(conn, subset, now));
    changes = std::move(outcome.changes);
    local_wins = std::move(outcome.local_wins);
    normalize_change_batch(changes);

    // Evidence is recorded for each book first and weighed once afterwards, since weighing is a
    // single step for the whole profile. Without changed statistics both are skipped.
    for (const std::string& read : changes.reading_statistics_book_uuids) {
      BQ_CHECK(library::profile::record_book_profile_evidence(conn, read, now));
    }
    if (!changes.reading_statistics_book_uuids.empty()) {
      BQ_CHECK(library::profile::weigh_profile_evidence(conn, now));
    }
    BQ_CHECK(mark_account_progress_session(conn, book));
    // The replay comes after the apply, so records parked for want of something that has just
    // arrived can find it. Its local wins join the same set, where a key present in both is kept
    // once.
    if (replay) {
      DeferredReplayResult replayed = BQ_TRY(replay(conn, now));
      domain::merge_change_batch(changes, std::move(replayed.changes));
      local_wins.merge(replayed.local_wins);
    }
  }
  // One intent carries all the keys, unique and sorted because they come from a set. It is written
  // before the commit, so the request to send the local versions again is stored together with the
  // changes that led to it.
  if (!local_wins.empty()) {
    LocalChangeIntent intent;
    intent.reason = "remote_republish";
    intent.scopes = {"account"};
    intent.entity_keys.assign(local_wins.begin(), local_wins.end());
    intent.coalesce_key = "remote-republish:account";
    intent.evidence_json = R"({"source":"remote_apply_local_wins"})";
    intent.now = now;
    BQ_TRY(record_local_change_intent(conn, std::move(intent)));
  }
  BQ_CHECK(tx.commit());
  return changes;
}

}  // namespace bq::sync::local_state
