/*
 * Stores and reads the tags of books in `book_tags`, with one row for each pair of book and
 * normalised name. Raw names go through a single normalising step before they are written or
 * searched for, so spellings that differ only in case or spacing meet in the same row. The reads
 * build their SQL from the record's column list, bind their parameters and map rows by position
 * with one shared reader. An error at any step goes straight back to the caller as the result's
 * error.
 */
#include "core/db/rows/shelf/tag_rows.h"

#include <fmt/format.h>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::db {

// The column list comes from the record mapping, so its order agrees with the positions
// book_tag_from_row reads. Callers append their own WHERE clause.
const std::string kBookTagSelect = fmt::format("SELECT {} FROM book_tags", row_columns<BookTag>());

namespace {

// Parameters must be bound before the call. A failing step or row discards the tags gathered so
// far and returns the error.
Result<std::vector<BookTag>> collect_tags(Statement& stmt) {
  std::vector<BookTag> tags;
  while (BQ_TRY(stmt.step())) tags.push_back(BQ_TRY(book_tag_from_row(stmt)));
  return tags;
}

}  // namespace

Result<NormalizedTagName> normalize_tag_name(std::string_view raw) {
  NormalizedTagName out;
  out.name = collapse_unicode_whitespace(raw);
  if (out.name.empty()) return fail("tag name cannot be empty");
  // Counts bytes of the collapsed name: 40 three-byte characters make 120 and pass, one more makes
  // 123 and fails.
  if (out.name.size() > kMaxTagNameBytes) return fail("tag name is too long");
  out.normalized_name = unicode_lowercase(out.name);
  return out;
}

Result<BookTag> upsert_book_tag(Connection& conn, std::string_view book_uuid,
                                std::string_view raw_name, int64_t now) {
  // Both checks come before the insert, so a refused call writes nothing.
  BQ_CHECK(ensure_book_exists(conn, book_uuid));
  const NormalizedTagName tag = BQ_TRY(normalize_tag_name(raw_name));
  // On conflict the stored uuid, created_at and last_synced_at stay as they are, and the new uuid
  // is dropped. updated_at grows even when the clock has gone back: a stored 200 with `now` at 150
  // gives 201.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at, "
      "deleted_at, sync_status, last_synced_at, last_sync_error) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?5, NULL, 'pending', NULL, NULL) "
      "ON CONFLICT(book_uuid, normalized_name) DO UPDATE SET name = excluded.name, "
      "updated_at = MAX(excluded.updated_at, book_tags.updated_at + 1), deleted_at = NULL, "
      "sync_status = 'pending', "
      "last_sync_error = NULL"));
  stmt.bind_all(new_uuid_string(), book_uuid, tag.name, tag.normalized_name, now);
  BQ_CHECK(stmt.run());
  // Read back by name, because after a conflict the stored uuid is not the one generated above.
  auto row = BQ_TRY(get_book_tag(conn, book_uuid, tag.normalized_name));
  if (!row) return fail("book tag not found after upsert");
  return std::move(*row);
}

Result<std::optional<BookTag>> get_book_tag_by_uuid(Connection& conn, std::string_view tag_uuid) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format("{} WHERE uuid = ?1", kBookTagSelect)));
  stmt.bind(1, tag_uuid);
  // No match is a success holding an empty optional, distinct from a database error.
  if (!BQ_TRY(stmt.step())) return std::optional<BookTag>();
  return std::optional<BookTag>(BQ_TRY(book_tag_from_row(stmt)));
}

Result<std::optional<BookTag>> get_book_tag(Connection& conn, std::string_view book_uuid,
                                            std::string_view normalized_name) {
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("{} WHERE book_uuid = ?1 AND normalized_name = ?2", kBookTagSelect)));
  stmt.bind_all(book_uuid, normalized_name);
  if (!BQ_TRY(stmt.step())) return std::optional<BookTag>();
  return std::optional<BookTag>(BQ_TRY(book_tag_from_row(stmt)));
}

Result<std::vector<BookTag>> list_book_tags_rows(Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "{} WHERE deleted_at IS NULL ORDER BY normalized_name ASC, book_uuid ASC", kBookTagSelect)));
  return collect_tags(stmt);
}

Result<std::vector<BookTag>> select_book_tags(Connection& conn, std::string_view book_uuid) {
  auto stmt =
      BQ_TRY(conn.prepare(fmt::format("{} WHERE book_uuid = ?1 AND deleted_at IS NULL "
                                      "ORDER BY name COLLATE NOCASE ASC, uuid ASC",
                                      kBookTagSelect)));
  stmt.bind(1, book_uuid);
  return collect_tags(stmt);
}

Result<std::vector<BookTag>> list_unsynced_book_tags(Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("{} WHERE book_uuid = ?1 AND sync_status IN ('pending', 'failed') "
                               "ORDER BY updated_at ASC, uuid ASC",
                               kBookTagSelect)));
  stmt.bind(1, book_uuid);
  return collect_tags(stmt);
}

Result<std::vector<std::pair<BookTag, LibraryBook>>> list_books_with_tags(
    Connection& conn, std::string_view raw_name) {
  const NormalizedTagName tag = BQ_TRY(normalize_tag_name(raw_name));
  // The inner join drops tags whose book row is gone, while the left joins keep books without a
  // revision or statistics.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {}, {} "
      "FROM book_tags t "
      "JOIN books b ON b.uuid = t.book_uuid "
      "LEFT JOIN text_epub_revisions r ON r.book_uuid = b.uuid "
      "LEFT JOIN book_stats s ON s.book_uuid = b.uuid "
      "WHERE t.normalized_name = ?1 AND t.deleted_at IS NULL "
      "ORDER BY COALESCE(s.last_read_at, 0) DESC, b.title COLLATE NOCASE ASC, b.uuid ASC",
      row_columns<BookTag>("t"), kBookColumns)));
  stmt.bind(1, tag.normalized_name);
  std::vector<std::pair<BookTag, LibraryBook>> rows;
  while (BQ_TRY(stmt.step())) {
    BookTag t = BQ_TRY(book_tag_from_row(stmt));
    // The ten tag columns come first, so the book starts at column 10.
    LibraryBook b = BQ_TRY(book_from_row(stmt, row_column_count<BookTag>()));
    rows.emplace_back(std::move(t), std::move(b));
  }
  return rows;
}

}  // namespace bq::db
