// The intents a settlement leaves behind so that the scheduler starts the
// next run at the right time: the settling of submitted uploads, the check
// of the remote head, the wake-up of a reference reconcile and the
// continuation of book transfers. The last three share one coalesce key, so
// they end as one pending row of the account.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/records/run_result/cloud_sync_run_result.h"
#include "core/utils/error.h"

namespace bq::sync::local_state {

// Nothing when the result submitted nothing.
Status schedule_submitted_settle_intent(db::Connection& conn, std::string_view account_key,
                                        const records::CloudSyncRunResult& result, int64_t now);
// Due after the head-check delay of the budget level, forced onto the row
// whatever the merge chose.
Status schedule_background_head_check(db::Connection& conn, std::string_view account_key,
                                      CloudSyncBudgetLevel level, int64_t now);
Status schedule_reconcile_wake_up(db::Connection& conn, std::string_view account_key,
                                  int64_t due_at, int64_t now);
Status schedule_upload_continuation(db::Connection& conn, std::string_view account_key,
                                    int64_t now);
Status schedule_download_continuation(db::Connection& conn, std::string_view account_key,
                                      int64_t download_due_at, int64_t now);

}  // namespace bq::sync::local_state
