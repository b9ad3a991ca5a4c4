// Applying one batch of pulled records of the structured kinds (bookmarks,
// highlights, translation blocks, read-aloud progress, folders, folder
// memberships and book tags) under the conflict rule. Records whose book or
// folder has not arrived are parked until it exists; a placement into a
// folder known to be deleted leaves it as the deletion's own placements did
// (and is published), and so does every placement a folder's deletion
// finds. A record that cannot be applied holds back no other. Runs inside
// the caller's transaction and never ends it.
#pragma once

#include <cstdint>

#include "core/db/connection.h"
#include "core/domain/sync_scope_entries.h"
#include "core/sync/apply/pull_summaries.h"

namespace bq::sync::apply {

// What becomes of a record that cannot be applied.
enum class RecordFailures {
  // Undone and parked with its reason (`set_aside` of the summary); the
  // others apply.
  kSetAside,
  // Its error ends the batch: the replay of one parked record.
  kFail,
};

Result<StructuredPullSummary> apply_structured_records(
    db::Connection& conn, const domain::StructuredScopeEntries& records, int64_t now,
    RecordFailures failures = RecordFailures::kSetAside);

}  // namespace bq::sync::apply
