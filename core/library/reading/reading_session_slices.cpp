/*
 * Writes the slice with which a session begins on a local date, and records the intent that tells
 * synchronisation about a slice. The row's uuid and the intent's entity key are both formed from
 * the same session and date, so they name the same slice. No function here opens a transaction
 * itself; a caller that needs the row and its intent to stand or fall together must provide one.
 */
#include "core/library/reading/reading_session_slices.h"

#include <string>
#include <utility>

#include "core/db/rows/reading/reading_slice_rows.h"
#include "core/sync/local_state/intents.h"

namespace bq::library::reading {

Status insert_starting_reading_slice(db::Connection& conn, std::string_view session_uuid,
                                     std::string_view book_uuid, std::string_view device_uuid,
                                     std::string_view local_date, int64_t at,
                                     std::optional<double> baseline) {
  // ?6 fills both started_at and updated_at, and ?7 both percentages, so the maximum starts level
  // with the baseline.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_reading_session_slices (uuid, session_uuid, book_uuid, device_uuid, "
      "local_date, started_at, read_seconds, estimated_chars, counts_as_session, "
      "baseline_percentage, max_percentage, updated_at, sync_status) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0, 1, ?7, ?7, ?6, 'pending') "
      "ON CONFLICT(session_uuid, local_date) DO NOTHING"));
  stmt.bind_all(db::format_entity_key(session_uuid, local_date), session_uuid, book_uuid,
                device_uuid, local_date, at, baseline);
  return stmt.run();
}

Result<bool> book_has_live_reading_slice(db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM book_reading_session_slices WHERE book_uuid = ?1 AND "
      "deleted_at IS NULL)"));
  stmt.bind(1, book_uuid);
  // EXISTS gives one row even when nothing matches, so only its value needs checking.
  BQ_TRY(stmt.step());
  return stmt.boolean(0);
}

Status record_reader_progress_intent(db::Connection& conn, std::string_view session_uuid,
                                     std::string_view book_uuid, std::string_view local_date,
                                     int64_t at) {
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "reader_progress";
  intent.scopes = {"account"};
  intent.entity_keys = {"reading_session_slice:" + db::format_entity_key(session_uuid, local_date)};
  // The key names the book alone, so intents for different sessions or dates of one book share it.
  intent.coalesce_key = "reader-progress:" + std::string(book_uuid);
  intent.requires_scan = false;
  intent.evidence_json = "{}";
  intent.now = at;
  BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

}  // namespace bq::library::reading
