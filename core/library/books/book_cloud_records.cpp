#include "core/library/books/book_cloud_records.h"

#include <fmt/format.h>

#include "core/library/queries/shared_query_routines.h"
#include "core/utils/value_helpers.h"

namespace bq::library::books {

namespace {

constexpr std::string_view kWaiting = "('queued', 'failed', 'blocked')";

Status run_for_book(db::Connection& conn, const std::string& sql, std::string_view book_uuid,
                    int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind(1, book_uuid);
  if (sql.find("?2") != std::string::npos) stmt.bind(2, now);
  return stmt.run();
}

Status insert_remote_delete(db::Connection& conn, std::string_view book_uuid,
                            std::string_view status, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO cloud_sync_queue(uuid, entity_type, entity_uuid, book_uuid, operation, "
      "direction, status, created_at, updated_at) "
      "VALUES(?1, 'cloud_book', ?2, ?2, 'remote_delete', 'upload', ?3, ?4, ?4)"));
  stmt.bind_all(new_uuid_string(), book_uuid, status, now);
  return stmt.run();
}

}  // namespace

Status clear_book_cloud_records(db::Connection& conn, std::string_view book_uuid,
                                bool remote_tombstone, int64_t now) {
  for (const char* table :
       {"book_cover_selections", "cloud_book_cover_receipts", "cloud_book_files"}) {
    BQ_CHECK(run_for_book(conn, fmt::format("DELETE FROM {} WHERE book_uuid = ?1", table),
                          book_uuid, now));
  }
  BQ_CHECK(run_for_book(conn,
                        fmt::format("UPDATE cloud_sync_queue SET status = 'done', updated_at = ?2 "
                                    "WHERE book_uuid = ?1 AND operation = 'remote_delete' AND "
                                    "status IN {}",
                                    kWaiting),
                        book_uuid, now));
  BQ_CHECK(run_for_book(conn,
                        fmt::format("DELETE FROM cloud_sync_queue WHERE book_uuid = ?1 AND "
                                    "operation != 'remote_delete' AND status IN {}",
                                    kWaiting),
                        book_uuid, now));
  if (remote_tombstone) BQ_CHECK(insert_remote_delete(conn, book_uuid, "done", now));
  return {};
}

Status queue_book_deletion_for_sync(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  if (BQ_TRY(queries::is_book_excluded(conn, book_uuid))) {
    return clear_book_cloud_records(conn, book_uuid, false, now);
  }
  BQ_CHECK(run_for_book(conn,
                        fmt::format("DELETE FROM cloud_sync_queue WHERE book_uuid = ?1 AND "
                                    "operation != 'remote_delete' AND status IN {}",
                                    kWaiting),
                        book_uuid, now));
  auto refresh = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_queue SET updated_at = ?2 WHERE entity_type = 'cloud_book' AND "
      "entity_uuid = ?1 AND operation = 'remote_delete' AND status IN ('queued', 'running')"));
  refresh.bind_all(book_uuid, now);
  BQ_CHECK(refresh.run());
  if (conn.changes() > 0) return {};
  return insert_remote_delete(conn, book_uuid, "queued", now);
}

}  // namespace bq::library::books
