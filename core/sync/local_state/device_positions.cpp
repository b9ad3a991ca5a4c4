/*
 * Keeps the reading place of a book per device and compares this device's place with those of the
 * others. Seeding copies places from book_stats into book_reading_positions under a device id and
 * marks them pending. One read splits a single book's positions into this device's and the
 * others', then picks one worth jumping to; the other lists books last read elsewhere. Both reads
 * look up this device's id first, since it decides which rows count as another device's.
 */
#include "core/sync/local_state/device_positions.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/devices/device_rows.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/state_store.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

constexpr std::string_view kDeviceUuidKey = "cloud.sync.device_uuid";

// The position columns that reading_position_from_row reads after the
// position's book, from `p`, its device `d` and the device-kind setting `k`.
constexpr std::string_view kPositionColumnsAfterBook =
    "p.device_uuid, d.device_name, d.platform, d.model, p.last_read_at, p.last_cfi, "
    "p.last_href, p.last_chapter_label, p.last_percentage, p.updated_at, p.deleted_at, "
    "p.sync_status, p.last_synced_at, p.last_sync_error, k.value";

// SQL counterpart of has_place; the two must change together. It tests for NULL, so a stored
// percentage of 0 still counts as a place.
constexpr std::string_view kHasPlace =
    "(p.last_cfi IS NOT NULL OR p.last_href IS NOT NULL OR p.last_percentage IS NOT NULL)";

bool has_place(const DeviceReadingPosition& p) {
  return p.last_cfi || p.last_href || p.last_percentage;
}

// Only looks the id up and creates none. A missing id is no error: the fallback is then compared
// like any other id.
Result<std::string> this_device_uuid(db::Connection& conn) {
  return BQ_TRY(get_cloud_sync_state_value(conn, kDeviceUuidKey)).value_or("");
}

void set_ordinal(DeviceReadingPosition& position, const std::map<std::string, int32_t>& ordinals) {
  const auto found = ordinals.find(position.device_uuid);
  // A device without an ordinal, or with a negative one, leaves the field as it was. The sign test
  // has to precede the cast, which would turn -1 into 4294967295.
  if (found != ordinals.end() && found->second >= 0) {
    position.device_name_ordinal = static_cast<uint32_t>(found->second);
  }
}

}  // namespace

Result<BookReadingPositions> load_book_reading_positions(
    db::Connection& conn, std::string_view book_uuid, std::optional<int64_t> local_last_read_at) {
  const std::string device = BQ_TRY(this_device_uuid(conn));
  // The LEFT JOINs keep positions whose device has no row in cloud_devices; only a device row
  // marked deleted hides its positions. The order matters below, where the first of the other
  // devices is taken as the latest.
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT p.book_uuid, {} FROM book_reading_positions p "
                  "LEFT JOIN cloud_devices d ON d.device_uuid = p.device_uuid "
                  "LEFT JOIN settings k ON k.key = 'cloud.device_kind.' || p.device_uuid "
                  "WHERE p.book_uuid = ?1 AND p.deleted_at IS NULL "
                  "AND (d.device_uuid IS NULL OR d.deleted_at IS NULL) "
                  "ORDER BY p.updated_at DESC, p.device_uuid ASC",
                  kPositionColumnsAfterBook)));
  stmt.bind(1, book_uuid);
  const auto ordinals = BQ_TRY(db::cloud_device_name_ordinals(conn));
  BookReadingPositions out;
  while (BQ_TRY(stmt.step())) {
    DeviceReadingPosition position = BQ_TRY(db::reading_position_from_row(stmt));
    set_ordinal(position, ordinals);
    if (position.device_uuid == device) {
      out.current_device = std::move(position);
    } else {
      out.other_devices.push_back(std::move(position));
    }
  }
  // Latest by updated_at, not by reading time, and it may hold no place at all, unlike the
  // recommended one.
  if (!out.other_devices.empty()) out.latest_other_device = out.other_devices.front();
  int64_t threshold = 0;
  // The caller's time takes precedence even when this device's stored position is newer. A
  // position of this device without a place sets no threshold, so it cannot hold back a
  // recommendation.
  if (local_last_read_at) {
    threshold = *local_last_read_at;
  } else if (out.current_device && has_place(*out.current_device)) {
    threshold = out.current_device->last_read_at;
  }
  // With a threshold of 100 and other devices read at 90, 150 and 120, the first is skipped, 150
  // is taken and 120 does not replace it. A time equal to the threshold is not enough.
  for (const DeviceReadingPosition& other : out.other_devices) {
    if (other.last_read_at <= threshold || !has_place(other)) continue;
    // Among equal times the one later in the list wins.
    if (!out.recommended_other_device ||
        other.last_read_at >= out.recommended_other_device->last_read_at) {
      out.recommended_other_device = other;
    }
  }
  out.remote_progress_fresh = BQ_TRY(account_progress_seen_this_session(conn, book_uuid));
  return out;
}

Result<std::vector<RecentCloudReadingBook>> query_recent_cloud_reading_books(
    db::Connection& conn, const std::vector<std::string>& excluded_book_uuids, int64_t limit) {
  const std::string device = BQ_TRY(this_device_uuid(conn));
  const bool hide_finished = BQ_TRY(read_bool_setting(conn, "reader.hide_finished_books"));
  // A limit of 0 or less still asks for one row, and 200 becomes 50.
  const int64_t clamped = std::clamp<int64_t>(limit, 1, 50);
  std::vector<std::string_view> excluded;
  for (const std::string& uuid : excluded_book_uuids) {
    const std::string_view trimmed = trim_unicode_whitespace(uuid);
    if (!trimmed.empty()) excluded.push_back(trimmed);
  }
  // Two ids give " AND b.uuid NOT IN (?, ?)". Blank ids were dropped above, and with none left the
  // clause is omitted.
  std::string not_excluded;
  if (!excluded.empty()) {
    not_excluded = " AND b.uuid NOT IN (";
    for (size_t i = 0; i < excluded.size(); ++i) not_excluded += i == 0 ? "?" : ", ?";
    not_excluded += ")";
  }
  // The last NOT EXISTS keeps one position per book: the latest read, then the latest updated,
  // then the greatest device id. Its inner rows must pass the same device, deletion and place
  // tests as the outer ones; otherwise a newer position without a place would outrank the usable
  // one and the book would vanish from the list. A book without statistics counts as unfinished.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {0}, p.book_uuid AS position_book_uuid, {1} FROM books b "
      "LEFT JOIN text_epub_revisions r ON r.book_uuid = b.uuid "
      "LEFT JOIN book_stats s ON s.book_uuid = b.uuid "
      "JOIN book_reading_positions p ON p.book_uuid = b.uuid "
      "LEFT JOIN cloud_devices d ON d.device_uuid = p.device_uuid "
      "LEFT JOIN settings k ON k.key = 'cloud.device_kind.' || p.device_uuid "
      "WHERE p.device_uuid <> ? AND p.deleted_at IS NULL "
      "AND (d.device_uuid IS NULL OR d.deleted_at IS NULL) AND {2} "
      "AND NOT EXISTS(SELECT 1 FROM reading_home_suppressions h WHERE h.book_uuid = b.uuid) "
      "AND ({3} = 0 OR s.finished_at IS NULL){4} "
      "AND NOT EXISTS(SELECT 1 FROM book_reading_positions o "
      "LEFT JOIN cloud_devices od ON od.device_uuid = o.device_uuid "
      "WHERE o.book_uuid = p.book_uuid AND o.device_uuid <> ? AND o.device_uuid <> p.device_uuid "
      "AND o.deleted_at IS NULL AND (od.device_uuid IS NULL OR od.deleted_at IS NULL) "
      "AND (o.last_cfi IS NOT NULL OR o.last_href IS NOT NULL OR o.last_percentage IS NOT NULL) "
      "AND (o.last_read_at > p.last_read_at OR (o.last_read_at = p.last_read_at "
      "AND (o.updated_at > p.updated_at OR (o.updated_at = p.updated_at "
      "AND o.device_uuid > p.device_uuid))))) "
      "ORDER BY p.last_read_at DESC, p.updated_at DESC, p.device_uuid ASC LIMIT ?",
      db::kBookColumns, kPositionColumnsAfterBook, kHasPlace, hide_finished ? 1 : 0,
      not_excluded)));
  // The placeholders are unnumbered, so values are bound in the order they appear in the SQL. With
  // two excluded ids: device 1, ids 2 and 3, device 4, limit 5.
  int index = 0;
  stmt.bind(++index, device);
  for (std::string_view uuid : excluded) stmt.bind(++index, uuid);
  stmt.bind(++index, device);
  stmt.bind(++index, clamped);
  // The position columns start after the book columns, so their start is found by the alias rather
  // than by a fixed number.
  int first_position_column = -1;
  for (int i = 0; i < stmt.column_count(); ++i) {
    if (stmt.column_name(i) == "position_book_uuid") first_position_column = i;
  }
  const auto ordinals = BQ_TRY(db::cloud_device_name_ordinals(conn));
  std::vector<RecentCloudReadingBook> out;
  while (BQ_TRY(stmt.step())) {
    out.push_back(
        BQ_TRY(db::recent_device_reading_from_row(stmt, first_position_column, ordinals)));
  }
  return out;
}

// Upserts one row per book that has a reading time and still exists. A stored row with a later
// updated_at wins. At equal times it is rewritten only if a field differs or it was deleted, so
// repeating the call neither marks unchanged rows pending again nor counts them. IS NOT compares
// NULLs as values, where <> would miss a change from or to NULL.
Result<int64_t> seed_reading_positions(db::Connection& conn, std::string_view device_uuid) {
  // A place's time is the time it was read: every device that receives the
  // place keeps its time as the time it was read, and the statistics row's
  // own time moves with changes that are no reading (a length measured, a
  // rating given).
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_reading_positions(book_uuid, device_uuid, last_read_at, last_cfi, "
      "last_href, last_chapter_label, last_percentage, updated_at, deleted_at, source, "
      "sync_status, last_sync_error) "
      "SELECT s.book_uuid, ?1, s.last_read_at, s.last_cfi, s.last_href, s.last_chapter_label, "
      "s.last_percentage, s.last_read_at, NULL, 'local_stats', 'pending', NULL FROM book_stats s "
      "WHERE s.last_read_at IS NOT NULL AND EXISTS(SELECT 1 FROM books b WHERE b.uuid = "
      "s.book_uuid) "
      "ON CONFLICT(book_uuid, device_uuid) DO UPDATE SET last_read_at = excluded.last_read_at, "
      "last_cfi = excluded.last_cfi, last_href = excluded.last_href, "
      "last_chapter_label = excluded.last_chapter_label, "
      "last_percentage = excluded.last_percentage, updated_at = excluded.updated_at, "
      "source = excluded.source, deleted_at = NULL, sync_status = 'pending', "
      "last_sync_error = NULL "
      "WHERE excluded.updated_at > book_reading_positions.updated_at "
      "OR (excluded.updated_at = book_reading_positions.updated_at "
      "AND (excluded.last_read_at IS NOT book_reading_positions.last_read_at "
      "OR excluded.last_cfi IS NOT book_reading_positions.last_cfi "
      "OR excluded.last_href IS NOT book_reading_positions.last_href "
      "OR excluded.last_chapter_label IS NOT book_reading_positions.last_chapter_label "
      "OR excluded.last_percentage IS NOT book_reading_positions.last_percentage "
      "OR book_reading_positions.deleted_at IS NOT NULL))"));
  stmt.bind(1, device_uuid);
  BQ_CHECK(stmt.run());
  // Rows inserted or updated by the statement just run, so no other write may come between.
  return int64_t{conn.changes()};
}

// Rows are stored under the id, so it is obtained through ensure_device_identity rather than the
// lookup with a fallback that the reads use.
Result<int64_t> seed_device_reading_positions(db::Connection& conn) {
  return seed_reading_positions(conn, BQ_TRY(ensure_device_identity(conn)));
}

}  // namespace bq::sync::local_state
