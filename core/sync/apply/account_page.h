// The host operation that writes one pulled page of the account scope (the
// user account, AI profile snapshots, settings, fonts, devices, reading
// positions and session slices) into the library in one transaction, with
// the reading-profile refresh of the books whose statistics changed, the
// replay of parked records, the republication of what the local side won
// and the account's pull position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/domain/sync_scope_entries.h"
#include "core/sync/apply/scope_pages.h"
#include "core/sync/local_state/account_pull.h"
#include "core/sync/local_state/account_records.h"
#include "core/utils/error.h"

namespace bq::sync::apply {

using AccountPullPage = DeltaPullPage<domain::AccountScopeEntries>;

struct AccountApplyResult {
  // Sorted by bytes, each once: the applier's and the replay's.
  std::vector<std::string> local_wins;
  // The applier's change notice with the replay's merged in.
  domain::CoreDomainChangeBatch changes = domain::new_change_batch();
  int64_t applied = 0;
};

// The records applied whole; when they cannot be, record by record, and
// each setting, reading position or session slice that cannot be applied is
// undone and set aside with its reason, so that one record a peer got wrong
// (a reading slice that names other facts under a stored slice's id) no
// longer holds back every account record on every run. Begins no
// transaction of its own.
Result<local_state::AccountApplyOutcome> apply_account_records_setting_aside(
    db::Connection& conn, const local_state::AccountRecordSet& records, int64_t now);

// A page made without a delta listing commits its records but leaves the
// cursor, the account watermark and the progress marker as they are.
Result<AccountApplyResult> apply_account_delta_page(db::Connection& conn,
                                                    std::string_view account_key,
                                                    const AccountPullPage& page, int64_t now);

}  // namespace bq::sync::apply
