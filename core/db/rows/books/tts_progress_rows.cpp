/*
 * Reads a book's read-aloud row in two ways: as a usable position, which hides cleared or deleted
 * progress, and as a bare time, which ignores those states. Both give an empty optional when the
 * book has no row, and pass database errors on.
 */
#include "core/db/rows/books/tts_progress_rows.h"

#include <limits>

namespace bq::db {

Result<std::optional<BookTtsProgress>> read_book_tts_progress(Connection& conn,
                                                              std::string_view book_uuid) {
  auto stmt =
      BQ_TRY(conn.prepare("SELECT section_index, locator, sentence_mark, sentence_text_hash, "
                          "(cleared != 0 OR deleted_at IS NOT NULL), updated_at "
                          "FROM book_tts_progress WHERE book_uuid = ?1"));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<BookTtsProgress>();
  const auto section = BQ_TRY(stmt.optional_integer(0));
  BookTtsProgress p;
  p.locator = BQ_TRY(stmt.optional_text(1));
  p.sentence_mark = BQ_TRY(stmt.optional_text(2));
  p.sentence_text_hash = BQ_TRY(stmt.optional_text(3));
  // Computed in the query, so either sign of removal hides the whole position.
  const bool gone = BQ_TRY(stmt.boolean(4));
  p.updated_at = BQ_TRY(stmt.integer(5));
  if (gone) return std::optional<BookTtsProgress>();
  p.book_uuid = std::string(book_uuid);
  // The check must come before the cast, which would turn -1 into 4294967295. A rejected index
  // leaves the rest of the position usable.
  if (section && *section >= 0 && *section <= std::numeric_limits<uint32_t>::max()) {
    p.section_index = static_cast<uint32_t>(*section);
  }
  return std::optional<BookTtsProgress>(std::move(p));
}

Result<std::optional<int64_t>> read_book_tts_progress_updated_at(Connection& conn,
                                                                 std::string_view book_uuid) {
  auto stmt = BQ_TRY(conn.prepare("SELECT updated_at FROM book_tts_progress WHERE book_uuid = ?1"));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<int64_t>();
  return std::optional<int64_t>(BQ_TRY(stmt.integer(0)));
}

}  // namespace bq::db
