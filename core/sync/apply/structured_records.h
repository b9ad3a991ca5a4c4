// Applying one batch of pulled records of the structured kinds (bookmarks,
// highlights, translation blocks, read-aloud progress, folders, folder
// memberships and book tags) under the conflict rule. Records whose book or
// live folder is missing are parked until it exists. Runs inside the
// caller's transaction and never ends it.
#pragma once

#include <cstdint>

#include "core/db/connection.h"
#include "core/sync/apply/pull_summaries.h"
#include "core/domain/sync_scope_entries.h"

namespace bq::sync::apply {

Result<StructuredPullSummary> apply_structured_records(
    db::Connection& conn, const domain::StructuredScopeEntries& records, int64_t now);

}  // namespace bq::sync::apply
