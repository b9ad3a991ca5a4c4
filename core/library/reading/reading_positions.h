// The synchronised side of this device's reading positions: one position
// row per book and device, read with the device's name and kind, listed for
// upload, merged with the positions of other devices by their clocks, and
// marked when an upload failed. Everything runs inside the caller's
// transaction, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/sync/sync_bookkeeping_mappings.h"
#include "core/domain/sync_entities.h"

namespace bq::library::reading {

inline constexpr int64_t kMaxSyncablePositions = 500;

// Deleted positions and deleted devices are returned too.
Result<std::optional<db::BookReadingPosition>> get_book_reading_position(
    db::Connection& conn, std::string_view book_uuid, std::string_view device_uuid);

// Positions of synchronised books waiting for upload ("pending" or
// "failed"), oldest change first, at most `limit` (held to 1..500); a
// failed upload whose retry is not yet due is left out. Soft-deleted
// positions are listed so that the deletion travels.
Result<std::vector<domain::CloudReadingPositionEntry>> list_syncable_reading_positions(
    db::Connection& conn, int64_t limit, int64_t now);

// Takes a peer's position unless the local row's clock (its later change or
// deletion) is newer; a deletion of a position this device never had is
// ignored. True when the entry was written.
Result<bool> apply_remote_reading_position(db::Connection& conn,
                                           const domain::CloudReadingPositionEntry& entry,
                                           int64_t now);

// Nothing changes, and nothing fails, when there is no such row.
Status mark_reading_position_sync_failed(db::Connection& conn, std::string_view book_uuid,
                                         std::string_view device_uuid, std::string_view error_text);

}  // namespace bq::library::reading
