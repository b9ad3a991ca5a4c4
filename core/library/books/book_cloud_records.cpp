#include "core/library/books/book_cloud_records.h"

#include "core/library/queries/shared_query_routines.h"

namespace bq::library::books {

Status queue_book_deletion_for_sync(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  if (BQ_TRY(queries::is_book_excluded(conn, book_uuid))) {
    return clear_book_cloud_records(conn, book_uuid, false, now);
  }
  return enqueue_book_remote_delete(conn, book_uuid, now);
}

}  // namespace bq::library::books
