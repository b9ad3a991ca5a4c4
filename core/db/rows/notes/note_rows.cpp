/*
 * Reads and writes note rows through prepared statements on the caller's connection. The reads of
 * whole notes and summaries add their own conditions to two shared SELECT prefixes and turn each
 * row into a record with the matching row reader. Lookups by a list of uuids go through
 * lookup_in_given_order, which gets the SQL, the reader and the key of a record. The update also
 * resets the note's sync state, so that a changed note counts as pending again.
 */
#include "core/db/rows/notes/note_rows.h"

#include <fmt/format.h>

#include "core/db/rows/row_errors.h"
#include "core/db/rows/uuid_chunks.h"
#include "core/utils/unix_clock.h"
#include "core/utils/uuid.h"

namespace bq::db {

// The prefixes carry no condition, so each query that uses them must add its own deleted_at test.
// They are built during static initialisation, so static initialisers in other source files can't
// rely on them.
const std::string kNoteSelect = fmt::format("SELECT {} FROM notes", row_columns<NoteRecord>());
const std::string kNoteSummarySelect =
    fmt::format("SELECT {} FROM notes", row_columns<NoteSummary>());

namespace {

// Expects a statement with its parameters already bound. The first row that fails to step or
// convert ends the call with that error, and the rows gathered so far are dropped.
Result<std::vector<NoteRecord>> collect_notes(Statement& stmt) {
  std::vector<NoteRecord> notes;
  while (BQ_TRY(stmt.step())) notes.push_back(BQ_TRY(note_from_row(stmt)));
  return notes;
}

int64_t now_secs() { return static_cast<int64_t>(unix_now_secs()); }

}  // namespace

Result<std::string> insert_note_row(Connection& conn, const std::optional<std::string>& title,
                                    std::string_view content, std::string_view note_type,
                                    const std::optional<std::string>& related_book_uuid) {
  // One clock reading is bound to ?6, which fills both created_at and updated_at, so a new note
  // has equal stamps.
  const int64_t now = now_secs();
  std::string uuid = new_uuid_string();
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO notes (uuid, title, content, type, related_book_uuid, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)"));
  stmt.bind_all(uuid, title, content, note_type, related_book_uuid, now);
  BQ_CHECK(stmt.run());
  return uuid;
}

// An absent or deleted note is a successful result holding an empty optional; an error means that
// the query or the row conversion failed.
Result<std::optional<NoteRecord>> get_note_row(Connection& conn, std::string_view uuid) {
  auto stmt =
      BQ_TRY(conn.prepare(fmt::format("{} WHERE uuid = ?1 AND deleted_at IS NULL", kNoteSelect)));
  stmt.bind(1, uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<NoteRecord>();
  return std::optional<NoteRecord>(BQ_TRY(note_from_row(stmt)));
}

Status update_note_row(Connection& conn, std::string_view uuid,
                       const std::optional<std::string>& title, std::string_view content,
                       std::string_view note_type,
                       const std::optional<std::string>& related_book_uuid) {
  const int64_t now = now_secs();
  // MAX makes the stamp grow on each update even within one second or with a clock that lags:
  // stored 100 and now 100 give 101, while now 250 gives 250.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE notes SET title = ?1, content = ?2, type = ?3, related_book_uuid = ?4, "
      "updated_at = MAX(?5, updated_at + 1), sync_status = 'pending', last_sync_error = NULL, "
      "sync_attempt_count = 0, next_sync_attempt_at = NULL "
      "WHERE uuid = ?6 AND deleted_at IS NULL"));
  stmt.bind_all(title, content, note_type, related_book_uuid, now, uuid);
  BQ_CHECK(stmt.run());
  // changes() reports on the latest write of the connection, so it must be read before another one
  // runs. Zero means that no live row had this uuid.
  if (conn.changes() == 0) {
    return fail(query_returned_no_rows());
  }
  return {};
}

Result<std::vector<NoteRecord>> get_notes_by_uuids(Connection& conn,
                                                   std::span<const std::string> uuids) {
  // An IN query returns rows in no promised order, so the last function supplies each record's
  // uuid for matching it to the given list.
  return lookup_in_given_order<NoteRecord>(
      conn, uuids,
      [](const std::string& placeholders) {
        return fmt::format("{} WHERE uuid IN ({}) AND deleted_at IS NULL", kNoteSelect,
                           placeholders);
      },
      note_from_row, [](const NoteRecord& n) { return n.uuid; });
}

Result<std::vector<NoteRecord>> list_note_rows(Connection& conn) {
  // Notes with the same created_at may come in either order here; the export query below adds the
  // uuid to settle such ties.
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("{} WHERE deleted_at IS NULL ORDER BY created_at DESC", kNoteSelect)));
  return collect_notes(stmt);
}

Result<std::vector<NoteRecord>> list_note_rows_for_export(Connection& conn,
                                                          std::string_view book_uuid) {
  auto stmt =
      BQ_TRY(conn.prepare(fmt::format("{} WHERE related_book_uuid = ?1 AND deleted_at IS NULL "
                                      "ORDER BY created_at DESC, uuid DESC",
                                      kNoteSelect)));
  stmt.bind(1, book_uuid);
  return collect_notes(stmt);
}

Result<std::vector<std::string>> list_note_uuids_for_book(Connection& conn,
                                                          std::string_view book_uuid) {
  // There is no ORDER BY, so callers that need a fixed order must sort the uuids.
  auto stmt = BQ_TRY(
      conn.prepare("SELECT uuid FROM notes WHERE related_book_uuid = ?1 AND deleted_at IS NULL"));
  stmt.bind(1, book_uuid);
  std::vector<std::string> uuids;
  while (BQ_TRY(stmt.step())) uuids.push_back(BQ_TRY(stmt.text(0)));
  return uuids;
}

Result<std::vector<NoteSummary>> list_note_summaries(Connection& conn,
                                                     std::span<const std::string> uuids) {
  return lookup_in_given_order<NoteSummary>(
      conn, uuids,
      [](const std::string& placeholders) {
        return fmt::format("{} WHERE uuid IN ({}) AND deleted_at IS NULL", kNoteSummarySelect,
                           placeholders);
      },
      note_summary_from_row, [](const NoteSummary& n) { return n.uuid; });
}

}  // namespace bq::db
