/*
 * Reads a synced book's cover object paths, queues its remote deletion and then adds those paths
 * to the queued entry, so the entry has to exist before the last call; an excluded book leaves by
 * the early return.
 */
#include "core/library/books/book_cloud_records.h"

#include "core/library/queries/shared_query_routines.h"
#include "core/sync/local_state/covers/cover_selections.h"

namespace bq::library::books {

Status queue_book_deletion_for_sync(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  if (BQ_TRY(queries::is_book_excluded(conn, book_uuid))) {
    return clear_book_cloud_records(conn, book_uuid, false, now);
  }
  // The cover objects are read before the delete clears the receipts.
  const auto cover_paths = BQ_TRY(sync::local_state::book_cover_object_paths(conn, book_uuid));
  BQ_CHECK(enqueue_book_remote_delete(conn, book_uuid, now));
  return sync::local_state::add_cover_paths_to_remote_delete(conn, book_uuid, cover_paths);
}

}  // namespace bq::library::books
