// The retry of parked remote records: the due rows whose parent now exists
// are replayed, parents before children, until a pass applies nothing.
// Applied rows are deleted; failed rows back off; waiting rows stay as they
// are. Runs inside the caller's transaction.
#pragma once

#include <cstdint>

#include "core/db/connection.h"
#include "core/sync/apply/pull_summaries.h"

namespace bq::sync::apply {

// Seconds before the next replay after the n-th failure in a row:
// 5, 15, 30, 60, 300, then 900 for ever.
int64_t deferred_retry_delay(int64_t attempt);

Result<DeferredReplayResult> retry_deferred_remote_records(db::Connection& conn, int64_t now);

}  // namespace bq::sync::apply
