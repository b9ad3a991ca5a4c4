// Pulled reading progress: the reading positions of each book on each device
// and the reading-session slices the statistics are built from, as the
// account apply takes them, and the apply of one book's progress when the
// book is opened.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/sync/local_state/account_pull.h"
#include "core/sync/local_state/account_records.h"

namespace bq::sync::local_state {

// What the account apply's steps share.
struct AccountApplyScope {
  int64_t now = 0;
  std::string current_device_uuid;
  bool any_book_excluded = false;
};

// Run before anything is written: each slice must be valid and keep the
// identity of its stored copy ("reading_session_slice_identity_mismatch").
Status check_pulled_slices(db::Connection& conn,
                           std::span<const domain::CloudReadingSessionSliceEntry> slices,
                           bool any_book_excluded);
// Positions of books not here yet are parked until the book arrives.
Status apply_pulled_positions(db::Connection& conn,
                              std::span<const domain::CloudReadingPositionEntry> positions,
                              const AccountApplyScope& scope, AccountApplyOutcome& outcome);
Status apply_pulled_slices(db::Connection& conn,
                           std::span<const domain::CloudReadingSessionSliceEntry> slices,
                           const AccountApplyScope& scope, AccountApplyOutcome& outcome);

// The replay of parked records that are due, run by the sync run driver.
struct DeferredReplayResult {
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  std::set<std::string> local_wins;
};
using DeferredRecordReplay =
    std::function<Result<DeferredReplayResult>(db::Connection& conn, int64_t now)>;

// How the records are applied: the run driver's applier sets aside a record
// that cannot be applied; none applies them with apply_remote_account_records.
using AccountRecordsApply = std::function<Result<AccountApplyOutcome>(
    db::Connection& conn, const AccountRecordSet& records, int64_t now)>;

// In one transaction of its own: applies the positions and slices of the
// book from the pulled page (through `apply` when given), feeds the reading
// profile, marks the book's progress as pulled by this process, replays due
// parked records (when a replay is given) and schedules the republication
// of what the local side won. A blank book uuid applies nothing but still
// commits.
Result<domain::CoreDomainChangeBatch> apply_book_progress_records(
    db::Connection& conn, std::string_view book_uuid, const AccountRecordSet& pulled, int64_t now,
    const DeferredRecordReplay& replay, const AccountRecordsApply& apply = {});

}  // namespace bq::sync::local_state
