// The upload work of reading positions in the outgoing queue: rows of the
// type "reading_position" keyed by book and device, claimed for the
// account-scope push, completed once their position is synchronised or gone,
// and kept to one active row per key.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/domain/sync_entities.h"

namespace bq::sync::local_state {

// Queues each position that has no active row (local-only books excepted),
// then sets its due rows running. A row already running for another push is
// not taken again. Returns the number of rows claimed.
Result<int64_t> claim_reading_position_queue_items(
    db::Connection& conn, const std::vector<domain::CloudReadingPositionEntry>& positions,
    int64_t now);
// The attempt count of the key's newest active row; 1 without one.
Result<int64_t> reading_position_queue_attempt_count(db::Connection& conn,
                                                     std::string_view entity_key);
Result<int64_t> complete_synced_reading_position_items(db::Connection& conn, int64_t now);
// Rows whose book is gone or whose position was never read.
Result<int64_t> complete_orphaned_reading_position_items(db::Connection& conn, int64_t now);
Result<int64_t> collapse_duplicate_reading_position_items(db::Connection& conn, int64_t now);
domain::CloudReadingPositionEntry reading_position_to_sync_record(
    const db::BookReadingPosition& position);

}  // namespace bq::sync::local_state
