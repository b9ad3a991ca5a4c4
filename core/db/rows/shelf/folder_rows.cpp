/*
 * Reads and changes folder placements so that each change is also queued for synchronisation. The
 * four writers set the row to pending, clear the last error and move an existing row's
 * `updated_at` strictly forward, while `last_synced_at` is kept on rows that already exist. The
 * writers for one book check that the book exists, upsert on `book_uuid` and read the row back.
 * The bulk writers run a single UPDATE and return its row count. The readers append their own
 * WHERE clause to one of two shared SELECT prefixes.
 */
#include "core/db/rows/shelf/folder_rows.h"

#include <fmt/format.h>

#include "core/utils/error_codes.h"

namespace bq::db {

// The columns come from the row record declared in the header. The row readers go by position, so
// a hand-written list in another order would fill the wrong fields. The string is built during
// static initialisation, so other static initialisers must not depend on it.
const std::string kBookFolderSelect =
    fmt::format("SELECT {} FROM book_folders", row_columns<BookFolder>());

const std::string kBookFolderMembershipSelect =
    fmt::format("SELECT {} FROM book_folder_memberships", row_columns<BookFolderMembership>());

namespace {

// Steps the statement until no row is left, so all parameters must be bound before the call. An
// error in a step or in `map` ends the loop and discards the rows gathered so far.
template <class T, class Map>
Result<std::vector<T>> collect(Statement& stmt, Map map) {
  std::vector<T> rows;
  while (BQ_TRY(stmt.step())) rows.push_back(BQ_TRY(map(stmt)));
  return rows;
}

// Returns what the database stored, not what the caller passed: `updated_at` may have been raised
// by the MAX in the upsert. A missing row, which the select reports as an empty success, becomes
// an error here.
Result<BookFolderMembership> read_back(Connection& conn, std::string_view book_uuid,
                                       std::string_view missing_message) {
  auto row = BQ_TRY(select_book_folder_uuid(conn, book_uuid));
  if (!row) return fail(std::string(missing_message));
  return std::move(*row);
}

}  // namespace

Result<std::vector<BookFolder>> list_book_folders(Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format("{} WHERE deleted_at IS NULL", kBookFolderSelect)));
  return collect<BookFolder>(stmt, book_folder_from_row);
}

Result<std::optional<BookFolder>> get_book_folder(Connection& conn, std::string_view folder_uuid) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format("{} WHERE uuid = ?1", kBookFolderSelect)));
  stmt.bind(1, folder_uuid);
  // No match is a success with an empty optional; only a failed query or a mistyped column gives
  // an error.
  if (!BQ_TRY(stmt.step())) return std::optional<BookFolder>();
  return std::optional<BookFolder>(BQ_TRY(book_folder_from_row(stmt)));
}

Result<std::optional<BookFolderMembership>> select_book_folder_uuid(Connection& conn,
                                                                    std::string_view book_uuid) {
  auto stmt =
      BQ_TRY(conn.prepare(fmt::format("{} WHERE book_uuid = ?1", kBookFolderMembershipSelect)));
  stmt.bind(1, book_uuid);
  // One step is enough: the upserts below rely on `book_uuid` being unique, so there is at most
  // one row.
  if (!BQ_TRY(stmt.step())) return std::optional<BookFolderMembership>();
  return std::optional<BookFolderMembership>(BQ_TRY(book_folder_membership_from_row(stmt)));
}

Result<std::vector<BookFolderMembership>> list_book_folder_memberships(Connection& conn) {
  // Both conditions are needed, as a row that is not deleted may still have no folder.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "{} WHERE deleted_at IS NULL AND folder_uuid IS NOT NULL", kBookFolderMembershipSelect)));
  return collect<BookFolderMembership>(stmt, book_folder_membership_from_row);
}

Result<std::vector<BookFolderMembership>> list_folder_memberships(Connection& conn,
                                                                  std::string_view folder_uuid) {
  // No separate NULL test is needed, because a NULL `folder_uuid` never equals the parameter.
  auto stmt = BQ_TRY(conn.prepare(fmt::format("{} WHERE deleted_at IS NULL AND folder_uuid = ?1",
                                              kBookFolderMembershipSelect)));
  stmt.bind(1, folder_uuid);
  return collect<BookFolderMembership>(stmt, book_folder_membership_from_row);
}

// Looks only for the row and ignores any state it holds. The error carries a code, so callers can
// tell this case apart without reading the message.
Status ensure_book_exists(Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare("SELECT 1 FROM books WHERE uuid = ?1"));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return fail(Error(error_code::kBookNotFound, "book not found"));
  return {};
}

// Moves or revives the book by upserting its single row. The MAX keeps `updated_at` rising even if
// the caller's time lags: with 200 stored, a call at 150 writes 201 and a call at 300 writes 300.
// Without it, a later change could look older than the one it replaces.
Result<BookFolderMembership> set_book_folder_membership(Connection& conn,
                                                        std::string_view book_uuid,
                                                        std::string_view folder_uuid,
                                                        int64_t updated_at) {
  BQ_CHECK(ensure_book_exists(conn, book_uuid));
  {
    // The lookup stops on its first row, so the block ends this statement before the upsert is
    // prepared.
    auto stmt =
        BQ_TRY(conn.prepare("SELECT 1 FROM book_folders WHERE uuid = ?1 AND deleted_at IS NULL"));
    stmt.bind(1, folder_uuid);
    if (!BQ_TRY(stmt.step())) return fail("book folder not found");
  }
  // The guard keeps an existing row untouched when the folder was deleted
  // after the check above.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_folder_memberships (book_uuid, folder_uuid, updated_at, deleted_at, "
      "sync_status, last_synced_at, last_sync_error) "
      "VALUES (?1, ?2, ?3, NULL, 'pending', NULL, NULL) "
      "ON CONFLICT(book_uuid) DO UPDATE SET folder_uuid = excluded.folder_uuid, "
      "updated_at = MAX(excluded.updated_at, book_folder_memberships.updated_at + 1), "
      "deleted_at = NULL, sync_status = 'pending', "
      "last_sync_error = NULL "
      "WHERE EXISTS (SELECT 1 FROM book_folders f WHERE f.uuid = excluded.folder_uuid "
      "AND f.deleted_at IS NULL)"));
  stmt.bind_all(book_uuid, folder_uuid, updated_at);
  BQ_CHECK(stmt.run());
  return read_back(conn, book_uuid, "book folder membership not found after move");
}

// Works for a book with or without a row. In the conflict branch both times are computed from the
// old `updated_at`, so with 400 stored a call at 300 writes 401 to each. Removing a book that is
// already out stamps the tombstone again and makes it pending once more.
Result<BookFolderMembership> remove_book_folder_membership(Connection& conn,
                                                           std::string_view book_uuid,
                                                           int64_t updated_at) {
  BQ_CHECK(ensure_book_exists(conn, book_uuid));
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_folder_memberships (book_uuid, folder_uuid, updated_at, deleted_at, "
      "sync_status, last_synced_at, last_sync_error) "
      "VALUES (?1, NULL, ?2, ?2, 'pending', NULL, NULL) "
      "ON CONFLICT(book_uuid) DO UPDATE SET folder_uuid = NULL, "
      "updated_at = MAX(excluded.updated_at, book_folder_memberships.updated_at + 1), "
      "deleted_at = MAX(excluded.deleted_at, book_folder_memberships.updated_at + 1), "
      "sync_status = 'pending', last_sync_error = NULL"));
  stmt.bind_all(book_uuid, updated_at);
  BQ_CHECK(stmt.run());
  return read_back(conn, book_uuid, "book folder membership not found after remove");
}

// Each row is stamped from its own time: moved at 200, rows at 100 and 250 become 200 and 251.
// Passing the same folder twice still stamps its rows and makes them pending.
Result<int64_t> move_folder_memberships(Connection& conn, std::string_view from_folder_uuid,
                                        std::string_view to_folder_uuid, int64_t updated_at) {
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE book_folder_memberships SET folder_uuid = ?1, "
                          "updated_at = MAX(?2, updated_at + 1), deleted_at = NULL, "
                          "sync_status = 'pending', last_sync_error = NULL "
                          "WHERE folder_uuid = ?3 AND deleted_at IS NULL"));
  // The target is ?1 and the source is ?3, the reverse of the function's parameters; swapping them
  // would move the books the wrong way.
  stmt.bind_all(to_folder_uuid, updated_at, from_folder_uuid);
  BQ_CHECK(stmt.run());
  // Read straight after the update, before another write can replace the count. Zero means that
  // the folder had no live placement.
  return static_cast<int64_t>(conn.changes());
}

// The `deleted_at IS NULL` filter keeps older tombstones from getting a new time and being sent
// again. Both times use the same expression over the old row, so they end up equal.
Result<int64_t> clear_folder_memberships(Connection& conn, std::string_view folder_uuid,
                                         int64_t updated_at) {
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE book_folder_memberships SET folder_uuid = NULL, updated_at = "
                          "MAX(?1, updated_at + 1), deleted_at = MAX(?1, updated_at + 1), "
                          "sync_status = 'pending', last_sync_error = NULL "
                          "WHERE folder_uuid = ?2 AND deleted_at IS NULL"));
  stmt.bind_all(updated_at, folder_uuid);
  BQ_CHECK(stmt.run());
  return static_cast<int64_t>(conn.changes());
}

}  // namespace bq::db
