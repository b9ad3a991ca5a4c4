/*
 * Queues the index job, then moves the import job to done, inside one transaction that commits
 * only after both steps have succeeded.
 */
#include "core/library/books/import_completion.h"


#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/jobs/import_job_rows.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/utils/error.h"

namespace bq::library::books {

Status complete_book_import_job(db::Connection& conn, std::string_view job_uuid,
                                std::string_view book_uuid, std::string_view app_directory,
                                int64_t now, db::TransactionKind kind) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, kind));
  // Any failure below leaves `tx` uncommitted, which rolls it back.
  BQ_CHECK(db::enqueue_book_index_job(conn, book_uuid, app_directory, "book_index", now, true));
  auto stmt = BQ_TRY(conn.prepare_cached(
      "UPDATE book_import_jobs SET status = 'done', completed_at = ?2, updated_at = ?2, "
      "last_error = NULL, failure_code = NULL WHERE uuid = ?1 AND status IN ('ingesting', "
      "'indexing')"));
  stmt.bind_all(job_uuid, now);
  BQ_CHECK(stmt.run());
  // An UPDATE that matches no row still succeeds, so the changed-row count is checked, straight
  // after the statement it belongs to. A job that is absent or already "done" fails here, and the
  // index job queued above is rolled back with it.
  BQ_CHECK(db::ensure_book_import_transition(conn, conn.changes(), job_uuid, "done",
                                             {"ingesting", "indexing"}));
  return tx.commit();
}

}  // namespace bq::library::books
