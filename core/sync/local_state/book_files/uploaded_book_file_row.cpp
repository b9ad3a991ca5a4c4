/*
 * Stores a book's remote file as one upsert keyed on the book, then reads the row back, so that
 * the caller gets what the table holds and not what was passed in.
 */
#include "core/sync/local_state/book_files/uploaded_book_file_row.h"

#include "core/sync/local_state/bound_statements.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {

Result<CloudBookFileRecord> insert_cloud_book_file_row(
    db::Connection& conn, std::string_view book_uuid, std::string_view local_path,
    std::optional<std::string_view> file_id, std::optional<std::string_view> cloud_path,
    std::string_view sha256, int64_t size_bytes, std::string_view mime,
    std::optional<int64_t> uploaded_at, int64_t updated_at) {
  // Used only when the book has no row yet. On a conflict the update leaves uuid out, so the
  // existing one stays and this one is dropped.
  const std::string uuid = new_uuid_string();
  // On a conflict, columns not named in the update, such as run_id and attempt_count, keep their
  // values.
  BQ_CHECK(run_bound(
      conn,
      "INSERT INTO cloud_book_files(uuid, book_uuid, local_path, file_id, cloud_path, sha256, "
      "size_bytes, mime, status, last_error, uploaded_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, 'uploaded', NULL, ?9, ?10) ON CONFLICT(book_uuid) DO UPDATE SET local_path = "
      "excluded.local_path, file_id = excluded.file_id, cloud_path = excluded.cloud_path, sha256 "
      "= excluded.sha256, size_bytes = excluded.size_bytes, mime = excluded.mime, uploaded_at = "
      "excluded.uploaded_at, updated_at = excluded.updated_at, status = 'uploaded', last_error = "
      "NULL, last_error_class = NULL",
      uuid, book_uuid, local_path, file_id, cloud_path, sha256, size_bytes, mime, uploaded_at,
      updated_at));
  // Looked up by book, since after a conflict no row carries the new uuid.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT uuid, book_uuid, local_path, file_id, cloud_path, sha256, size_bytes, mime, status, "
      "last_error, uploaded_at, updated_at FROM cloud_book_files WHERE book_uuid = ?1 LIMIT 1"));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return fail("cloud book file row was not stored");
  return db::read_cloud_book_file_row(stmt);
}

}  // namespace bq::sync::local_state
