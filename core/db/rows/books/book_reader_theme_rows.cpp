/*
 * Reads and writes the single theme row of a book, keyed by the book's uuid. The JSON text passes
 * through without being parsed.
 */
#include "core/db/rows/books/book_reader_theme_rows.h"

namespace bq::db {

// A book without a stored theme gives an empty optional, not an error, so callers can tell
// "nothing stored" from a failed read.
Result<std::optional<BookReaderThemeRow>> get_book_reader_theme_row(Connection& conn,
                                                                    std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT book_uuid, follows_global, overrides_json, updated_at FROM book_reader_themes "
      "WHERE book_uuid = ?1"));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<BookReaderThemeRow>();
  BookReaderThemeRow row;
  row.book_uuid = BQ_TRY(stmt.text(0));
  row.follows_global = BQ_TRY(stmt.integer(1)) != 0;
  row.overrides_json = BQ_TRY(stmt.text(2));
  row.updated_at = BQ_TRY(stmt.integer(3));
  return std::optional<BookReaderThemeRow>(std::move(row));
}

Status upsert_book_reader_theme_row(Connection& conn, std::string_view book_uuid,
                                    bool follows_global, std::string_view overrides_json,
                                    int64_t updated_at) {
  // The conflict on `book_uuid` replaces the three other columns in place, so a book keeps one
  // row. The times are not compared: a write stamped 40 replaces one stamped 50.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_reader_themes (book_uuid, follows_global, overrides_json, updated_at) "
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(book_uuid) DO UPDATE SET "
      "follows_global = excluded.follows_global, overrides_json = excluded.overrides_json, "
      "updated_at = excluded.updated_at"));
  stmt.bind_all(book_uuid, follows_global, overrides_json, updated_at);
  return stmt.run();
}

}  // namespace bq::db
