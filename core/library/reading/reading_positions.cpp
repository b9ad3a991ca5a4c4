/*
 * Reads, lists and merges reading positions, which are keyed by book and device. Local rows marked
 * pending or failed are listed for upload, and entries from other devices are merged by comparing
 * clocks, where the later one wins. A merged row is stored as synced, so it does not enter the
 * upload list again.
 */
#include "core/library/reading/reading_positions.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/library/reading/book_reading_state.h"

namespace bq::library::reading {

namespace {

// A deletion counts as a change of its own: updated at 100 and deleted at 120 gives 120. Without a
// deletion, updated_at decides.
int64_t position_clock(int64_t updated_at, std::optional<int64_t> deleted_at) {
  return std::max(updated_at, deleted_at.value_or(0));
}

}  // namespace

Result<std::optional<db::BookReadingPosition>> get_book_reading_position(
    db::Connection& conn, std::string_view book_uuid, std::string_view device_uuid) {
  // The left joins keep a position whose device has no cloud_devices or settings row; those
  // columns are then null.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT p.book_uuid, p.device_uuid, d.device_name, d.platform, d.model, p.last_read_at, "
      "p.last_cfi, p.last_href, p.last_chapter_label, p.last_percentage, p.updated_at, "
      "p.deleted_at, p.sync_status, p.last_synced_at, p.last_sync_error, s.value "
      "FROM book_reading_positions p "
      "LEFT JOIN cloud_devices d ON d.device_uuid = p.device_uuid "
      "LEFT JOIN settings s ON s.key = 'cloud.device_kind.' || p.device_uuid "
      "WHERE p.book_uuid = ?1 AND p.device_uuid = ?2"));
  stmt.bind_all(book_uuid, device_uuid);
  // No row is a normal result, not an error. Deleted positions are returned as well, which
  // apply_remote_reading_position needs to compare their clocks.
  if (!BQ_TRY(stmt.step())) return std::optional<db::BookReadingPosition>();
  return std::optional<db::BookReadingPosition>(BQ_TRY(db::reading_position_from_row(stmt)));
}

Result<std::vector<domain::CloudReadingPositionEntry>> list_syncable_reading_positions(
    db::Connection& conn, int64_t limit, int64_t now) {
  // A position is held back while its failed upload waits for a retry time later than `now`. The
  // oldest changes come first, with book and device as tie-breakers to keep the order stable.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT p.book_uuid, p.last_cfi, p.last_href, p.last_chapter_label, p.last_percentage, "
      "p.updated_at, p.deleted_at, p.device_uuid FROM syncable_book_reading_positions p "
      "JOIN books b ON b.uuid = p.book_uuid WHERE p.sync_status IN ('pending', 'failed') "
      "AND NOT EXISTS (SELECT 1 FROM cloud_sync_queue q WHERE q.entity_type = 'reading_position' "
      "AND q.entity_uuid = p.book_uuid || ':' || p.device_uuid AND q.operation = 'upsert' "
      "AND q.direction = 'upload' AND q.status = 'failed' AND q.next_attempt_at IS NOT NULL "
      "AND q.next_attempt_at > ?2) "
      "ORDER BY p.updated_at ASC, p.book_uuid ASC, p.device_uuid ASC LIMIT ?1"));
  // A limit of zero or less still asks for one row.
  stmt.bind_all(std::clamp<int64_t>(limit, 1, kMaxSyncablePositions), now);
  std::vector<domain::CloudReadingPositionEntry> out;
  while (BQ_TRY(stmt.step())) {
    domain::CloudReadingPositionEntry entry;
    // The indexes follow the SELECT list, where device_uuid comes last; change both together.
    entry.book_uuid = BQ_TRY(stmt.text(0));
    entry.last_cfi = BQ_TRY(stmt.optional_text(1));
    entry.last_href = BQ_TRY(stmt.optional_text(2));
    entry.last_chapter_label = BQ_TRY(stmt.optional_text(3));
    entry.last_percentage = BQ_TRY(stmt.optional_real(4));
    entry.updated_at = BQ_TRY(stmt.integer(5));
    entry.deleted_at = BQ_TRY(stmt.optional_integer(6));
    entry.device_uuid = BQ_TRY(stmt.text(7));
    out.push_back(std::move(entry));
  }
  return out;
}

Result<bool> apply_remote_reading_position(db::Connection& conn,
                                           const domain::CloudReadingPositionEntry& entry,
                                           int64_t now) {
  const auto local = BQ_TRY(get_book_reading_position(conn, entry.book_uuid, entry.device_uuid));
  if (local) {
    // Only a strictly older entry loses. With equal clocks, say 100 on both sides, the remote
    // entry is written and the call returns true.
    if (position_clock(entry.updated_at, entry.deleted_at) <
        position_clock(local->updated_at, local->deleted_at)) {
      return false;
    }
  } else if (entry.deleted_at) {
    // A deletion of a position that has no row here has nothing to remove, so no tombstone is
    // stored.
    return false;
  }
  // The remote updated_at fills both last_read_at and updated_at, while `now` goes into
  // last_synced_at alone. Using the local time as the clock would make this copy look newer than
  // the entry it came from.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, last_cfi, "
      "last_href, last_chapter_label, last_percentage, updated_at, deleted_at, sync_status, "
      "last_synced_at, last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?3, ?8, 'synced', ?9, "
      "NULL) ON CONFLICT(book_uuid, device_uuid) DO UPDATE SET "
      "last_read_at = excluded.last_read_at, last_cfi = excluded.last_cfi, "
      "last_href = excluded.last_href, last_chapter_label = excluded.last_chapter_label, "
      "last_percentage = excluded.last_percentage, updated_at = excluded.updated_at, "
      "deleted_at = excluded.deleted_at, sync_status = 'synced', "
      "last_synced_at = excluded.last_synced_at, last_sync_error = NULL"));
  stmt.bind_all(entry.book_uuid, entry.device_uuid, entry.updated_at, entry.last_cfi,
                entry.last_href, entry.last_chapter_label, clamp_percentage(entry.last_percentage),
                entry.deleted_at, now);
  BQ_CHECK(stmt.run());
  return true;
}

Status mark_reading_position_sync_failed(db::Connection& conn, std::string_view book_uuid,
                                         std::string_view device_uuid,
                                         std::string_view error_text) {
  // The update leaves updated_at alone, so a failed upload does not make the position look newer.
  // A 'failed' row still qualifies for list_syncable_reading_positions, and a pair without a row
  // changes nothing.
  auto stmt = BQ_TRY(
      conn.prepare("UPDATE book_reading_positions SET sync_status = 'failed', last_sync_error = ?3 "
                   "WHERE book_uuid = ?1 AND device_uuid = ?2"));
  stmt.bind_all(book_uuid, device_uuid, error_text);
  return stmt.run();
}

}  // namespace bq::library::reading
