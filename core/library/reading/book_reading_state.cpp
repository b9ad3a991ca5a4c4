/*
 * Stores when and where a book was last read: in its book_stats row and, if position sync is open,
 * in this device's row of book_reading_positions, with an upload queued and a change intent
 * recorded. The two functions at the end open an immediate transaction, check the book, write the
 * stats, record profile evidence, save the position and commit last, so an error on the way
 * returns before the commit. save_book_reading_position opens no transaction of its own, so a
 * direct caller needs one if its several writes are to stand or fall together.
 */
#include "core/library/reading/book_reading_state.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/devices/device_rows.h"
#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/db/schema.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/sync/local_state/state_store.h"

namespace bq::library::reading {

namespace {

// The registration of this device that a position points to, until the
// sync run registers it.
constexpr std::string_view kThisDeviceName = "This device";
constexpr std::string_view kThisDevicePlatform = "linux";

// Positions travel only through a provider that has an account here (an
// iCloud account is the system's own).
Result<bool> reading_position_sync_open(db::Connection& conn) {
  // Without a configured account key positions stay on this computer, whatever the provider.
  if (!BQ_TRY(sync::local_state::configured_sync_account_key(conn))) return false;
  const auto preset = BQ_TRY(queries::read_text_setting(conn, "cloud.sync.provider_preset"));
  if (preset == "i_cloud") return true;
  const auto account = BQ_TRY(sync::local_state::read_sync_account_id(conn));
  // An empty account id counts as no account.
  return account && !account->empty();
}

// Queues the upload (not for a local-only book) and records the intent.
// A device's own position is written by that device alone, and the newest
// of its writes is the one every device keeps, told by its clock. When the
// row's clock (its update or its deletion) is ahead of the computer's (the
// clock was set back), a new write is stamped just past it: otherwise the
// place just read is older than the one before it, and the earlier place,
// coming back from the account, replaces it.
constexpr std::string_view kLaterPositionClock =
    "CASE WHEN MAX(book_reading_positions.updated_at, COALESCE(book_reading_positions.deleted_at, "
    "0)) > excluded.updated_at THEN MAX(book_reading_positions.updated_at, "
    "COALESCE(book_reading_positions.deleted_at, 0)) + 1 ELSE excluded.updated_at END";

// For book "b" on device "d" the entity key is "reading_position:b:d" and the coalesce key
// "reader-progress:b". Repeated saves of one book thus carry the same coalesce key, while another
// book gets its own.
Status record_reading_position_change(db::Connection& conn, std::string_view book_uuid,
                                      std::string_view device_uuid, int64_t now) {
  BQ_CHECK(sync::local_state::enqueue_reading_position_upsert(conn, book_uuid, device_uuid, now));
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "reader_progress";
  intent.scopes = {"account"};
  intent.entity_keys = {"reading_position:" + std::string(book_uuid) + ":" +
                        std::string(device_uuid)};
  intent.coalesce_key = "reader-progress:" + std::string(book_uuid);
  intent.now = now;
  BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

}  // namespace

// 1.2 becomes 1.0 and -0.1 becomes 0.0. Infinity and NaN become no value: clamping would turn
// infinity into a full 1.0 and let NaN through.
std::optional<double> clamp_percentage(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::clamp(*value, 0.0, 1.0);
}

// A book without a stats row gets default stats, so callers need not treat it as an error.
Result<db::LibraryBookStats> read_book_stats_or_empty(db::Connection& conn,
                                                      std::string_view book_uuid) {
  auto stats = BQ_TRY(get_book_stats(conn, book_uuid));
  return stats ? *stats : db::LibraryBookStats{};
}

Result<std::optional<int64_t>> get_book_total_readable_chars(db::Connection& conn,
                                                             std::string_view book_uuid) {
  auto stmt =
      BQ_TRY(conn.prepare("SELECT total_readable_chars FROM book_stats WHERE book_uuid = ?1"));
  stmt.bind(1, book_uuid);
  // A missing row gives an empty result, not an error.
  if (!BQ_TRY(stmt.step())) return std::optional<int64_t>();
  return stmt.optional_integer(0);
}

// On an existing row only the two times change, so the stored place and finish time survive. A new
// row has no place yet.
Result<db::LibraryBookStats> touch_book_last_read(db::Connection& conn, std::string_view book_uuid,
                                                  int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_stats (book_uuid, last_read_at, updated_at) VALUES (?1, ?2, ?2) "
      "ON CONFLICT(book_uuid) DO UPDATE SET last_read_at = excluded.last_read_at, "
      "updated_at = excluded.updated_at"));
  stmt.bind_all(book_uuid, now);
  BQ_CHECK(stmt.run());
  return read_book_stats_or_empty(conn, book_uuid);
}

Status save_book_reading_position(db::Connection& conn, std::string_view book_uuid, int64_t now,
                                  const std::optional<db::LibraryBookStats>& location) {
  // With sync closed this succeeds before anything is written, the device identity included.
  if (!BQ_TRY(reading_position_sync_open(conn))) return {};
  const std::string device_uuid = BQ_TRY(sync::local_state::ensure_device_identity(conn));
  // Only a device with no live row gets the stand-in: writing it over the
  // registration renamed this device until the next sync run, which then
  // registered it again and sent its row once more after every place read.
  if (const auto stored = BQ_TRY(db::get_cloud_device(conn, device_uuid));
      !stored || stored->deleted_at) {
    BQ_TRY(db::upsert_cloud_device(conn, device_uuid, kThisDeviceName,
                                   std::string(kThisDevicePlatform), std::nullopt, std::nullopt,
                                   now));
  }
  // Repeats the check that the two functions below have made, for callers that come here directly.
  BQ_CHECK(require_book(conn, book_uuid));
  if (location) {
    // The update time comes from the later-clock expression. With a stored update at 1000, a save
    // at 900 is stamped 1001 and a save at 1500 keeps 1500; if the row was also deleted at 1200,
    // the save at 900 gets 1201. last_read_at takes the given time in each case. Clearing
    // deleted_at brings a deleted row back, and the pending status replaces any earlier sync
    // error.
    auto stmt = BQ_TRY(conn.prepare(
        "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, last_cfi, "
        "last_href, last_chapter_label, last_percentage, updated_at, deleted_at, sync_status, "
        "last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?3, NULL, 'pending', NULL) "
        "ON CONFLICT(book_uuid, device_uuid) DO UPDATE SET last_read_at = excluded.last_read_at, "
        "last_cfi = excluded.last_cfi, last_href = excluded.last_href, "
        "last_chapter_label = excluded.last_chapter_label, "
        "last_percentage = excluded.last_percentage, updated_at = " +
        std::string(kLaterPositionClock) +
        ", deleted_at = NULL, sync_status = 'pending', last_sync_error = NULL"));
    // The order must match ?1 to ?7; the time is bound once and used for both last_read_at and
    // updated_at. The percentage is clamped here as well, because the location may come from a
    // caller that did not do so.
    stmt.bind_all(book_uuid, device_uuid, now, location->last_cfi, location->last_href,
                  location->last_chapter_label, clamp_percentage(location->last_percentage));
    BQ_CHECK(stmt.run());
  } else {
    // The place columns are left out on purpose: an existing row keeps its last place and gets new
    // times, and a new row has NULL there.
    auto stmt = BQ_TRY(conn.prepare(
        "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, updated_at, "
        "deleted_at, sync_status, last_sync_error) VALUES (?1, ?2, ?3, ?3, NULL, 'pending', NULL) "
        "ON CONFLICT(book_uuid, device_uuid) DO UPDATE SET last_read_at = excluded.last_read_at, "
        "updated_at = " +
        std::string(kLaterPositionClock) +
        ", deleted_at = NULL, sync_status = 'pending', last_sync_error = NULL"));
    stmt.bind_all(book_uuid, device_uuid, now);
    BQ_CHECK(stmt.run());
  }
  return record_reading_position_change(conn, book_uuid, device_uuid, now);
}

Result<db::LibraryBookStats> save_book_reading_location(db::Connection& conn,
                                                        std::string_view book_uuid,
                                                        const BookReadingLocation& location,
                                                        bool auto_finish, int64_t now) {
  // An immediate transaction takes the write lock before the stats are read, so no other
  // connection can change the finish time between that read and the write below.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  BQ_CHECK(require_book(conn, book_uuid));
  const auto existing = BQ_TRY(get_book_stats(conn, book_uuid));
  const std::optional<double> percentage = clamp_percentage(location.percentage);
  std::optional<int64_t> finished_at;
  // The first finish time is kept. A book finished at 100 and saved again at 200 with a percentage
  // of 0.2 still has 100. It must be carried over here, because the upsert overwrites finished_at
  // with the bound value, even with NULL.
  if (existing && existing->finished_at) {
    finished_at = existing->finished_at;
  } else if (auto_finish && percentage && *percentage >= kAutoFinishPercentage) {
    // Reached with the clamped percentage, so 1.3 counts as 1.0, and a missing or non-finite value
    // does not finish the book.
    finished_at = now;
  }
  // total_readable_chars is NULL only for a new row. The update list leaves it out, so a count
  // stored earlier survives each save.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_stats (book_uuid, last_read_at, last_cfi, last_href, last_chapter_label, "
      "last_percentage, total_readable_chars, finished_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?2) "
      "ON CONFLICT(book_uuid) DO UPDATE SET last_read_at = excluded.last_read_at, "
      "last_cfi = excluded.last_cfi, last_href = excluded.last_href, "
      "last_chapter_label = excluded.last_chapter_label, "
      "last_percentage = excluded.last_percentage, finished_at = excluded.finished_at, "
      "updated_at = excluded.updated_at"));
  stmt.bind_all(book_uuid, now, location.cfi, location.href, location.chapter_label, percentage,
                finished_at);
  BQ_CHECK(stmt.run());
  // Read back after the write, so the position row and the caller both get the values as stored,
  // with the clamped percentage and the kept finish time.
  const db::LibraryBookStats stored = BQ_TRY(read_book_stats_or_empty(conn, book_uuid));
  BQ_CHECK(profile::record_book_profile_evidence(conn, book_uuid, now));
  BQ_CHECK(save_book_reading_position(conn, book_uuid, now, stored));
  BQ_CHECK(tx.commit());
  return stored;
}

// For reading activity without a new place: the position is saved without a location, so the place
// stored for this device stays as it was and only its times move.
Result<db::LibraryBookStats> record_book_reading_activity(db::Connection& conn,
                                                          std::string_view book_uuid, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  BQ_CHECK(require_book(conn, book_uuid));
  const db::LibraryBookStats stats = BQ_TRY(touch_book_last_read(conn, book_uuid, now));
  BQ_CHECK(profile::record_book_profile_evidence(conn, book_uuid, now));
  BQ_CHECK(save_book_reading_position(conn, book_uuid, now));
  BQ_CHECK(tx.commit());
  return stats;
}

}  // namespace bq::library::reading
