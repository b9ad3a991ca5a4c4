// Reading-session slices (`book_reading_session_slices`) and the statistics
// derived from them: the daily rows of `book_reading_daily_stats` and the
// reading totals of `book_stats`, rebuilt from a book's live slices after
// every change. Every operation runs inside the caller's transaction, if any.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/domain/reading_session_slice_entry.h"

namespace bq::db {

using domain::CloudReadingSessionSliceEntry;

// The 13 slice columns in the order of CloudReadingSessionSliceEntry.
extern const std::string kReadingSessionSliceColumns;

// "first:second"; also the joiner of synchronisation entity keys.
std::string format_entity_key(std::string_view first, std::string_view second);

Status validate_reading_session_fields(std::string_view session_uuid, std::string_view book_uuid,
                                       std::string_view device_uuid, std::string_view local_date,
                                       int64_t started_at, int64_t updated_at,
                                       std::optional<int64_t> deleted_at);
Status validate_reading_session_slice(const CloudReadingSessionSliceEntry& slice);
// Fails with "reading_session_slice_identity_mismatch" when the session, book,
// device, date or start differ.
Status check_reading_session_slice_identity(const CloudReadingSessionSliceEntry& stored,
                                            const CloudReadingSessionSliceEntry& incoming);

BQ_ROW_RECORD(CloudReadingSessionSliceEntry,
              BQ_ROW_COLUMNS(CloudReadingSessionSliceEntry, uuid, session_uuid, book_uuid,
                             device_uuid, local_date, started_at, read_seconds, estimated_chars),
              column("counts_as_session", &CloudReadingSessionSliceEntry::session_count),
              BQ_ROW_COLUMNS(CloudReadingSessionSliceEntry, baseline_percentage, max_percentage,
                             updated_at, deleted_at))
inline constexpr RowReader<CloudReadingSessionSliceEntry> reading_session_slice_from_row{};
// Deleted slices included.
Result<std::optional<CloudReadingSessionSliceEntry>> get_reading_session_slice(
    Connection& conn, std::string_view uuid);

// Adds reading time to the slice of (session, local date), creating it when
// missing; a deleted slice stays as it is. Rebuilds the book's statistics and
// returns the stored slice.
Result<std::optional<CloudReadingSessionSliceEntry>> record_reading_session_slice(
    Connection& conn, std::string_view session_uuid, std::string_view book_uuid,
    std::string_view device_uuid, std::string_view local_date, int64_t at, int64_t read_seconds,
    int64_t estimated_chars, std::optional<double> max_percentage);

// Records a position without reading time and adds `pending_progress` (when
// above 0) to the slice. Returns the slice as it was before that addition.
Result<std::optional<CloudReadingSessionSliceEntry>> record_reading_progress_slice(
    Connection& conn, std::string_view session_uuid, std::string_view book_uuid,
    std::string_view device_uuid, std::string_view local_date, int64_t at, int64_t estimated_chars,
    double percentage, double pending_progress);

Status rebuild_book_reading_daily_stats(Connection& conn, std::string_view book_uuid);
Status rebuild_all_book_reading_daily_stats(Connection& conn);

// Marks up to `limit` (clamped to 1..500) due slices 'running' and returns them.
Result<std::vector<CloudReadingSessionSliceEntry>> claim_reading_session_slices_for_sync(
    Connection& conn, int64_t limit, int64_t now);

// Merges one slice from another device or a backup; true when the stored
// slice changed.
Result<bool> merge_remote_reading_session_slice(Connection& conn,
                                                const CloudReadingSessionSliceEntry& incoming,
                                                int64_t synced_at, bool rebuild_now);
// Merges every slice, then rebuilds each changed book once, in ascending
// order of the book uuid. Returns the number of changed slices.
Result<size_t> merge_reading_session_slices(Connection& conn,
                                            std::span<const CloudReadingSessionSliceEntry> slices,
                                            int64_t synced_at);

}  // namespace bq::db
