// The retry of parked remote records: the due rows whose parent now exists
// are replayed, parents before children, until a pass applies nothing.
// Applied rows are deleted; failed rows back off; waiting rows stay as they
// are. Runs inside the caller's transaction.
#pragma once

#include <cstdint>

#include "core/db/connection.h"
#include "core/sync/apply/pull_summaries.h"

namespace bq::sync::apply {

Result<DeferredReplayResult> retry_deferred_remote_records(db::Connection& conn, int64_t now);

}  // namespace bq::sync::apply
