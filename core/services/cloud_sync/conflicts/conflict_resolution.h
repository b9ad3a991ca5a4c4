// Settling an open conflict by the user's choice: the version this computer
// made, or the other device's. Keeping the version this computer holds now
// only closes the conflict. Keeping the other writes it as a new change of
// this computer, through the library edit a user's own change takes (its
// intent recorded, its row pending), so that the sync sends it and every
// device ends with it; the conflict is closed after the write commits. A
// failure between the two leaves the conflict open with the kept version
// current, and choosing it again then only closes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/search/search_index_store.h"

namespace bq::services::cloud_sync {

enum class ConflictSide { kThisDevice, kOtherDevice };

// "this_device" or "other_device"; anything else fails with code
// "invalid_sync_conflict_side".
Result<ConflictSide> parse_conflict_side(std::string_view text);

struct ConflictResolution {
  // The kept version was written as a new change (false: it was current
  // already and the conflict was only closed).
  bool written = false;
  domain::CoreDomainChangeBatch changes;
};

// Fails with code "sync_conflict_not_found" for an unknown uuid,
// "sync_conflict_resolved" for one no longer open,
// "sync_conflict_unsupported" for a kind whose versions cannot be written
// back, and "sync_conflict_record_missing" when the record is not on this
// computer or the kept live version would have to bring back a deleted one.
Result<ConflictResolution> resolve_sync_conflict(db::Connection& conn,
                                                 bq::search::SearchIndexHandle& index,
                                                 std::string_view conflict_uuid, ConflictSide side,
                                                 int64_t now);

}  // namespace bq::services::cloud_sync
