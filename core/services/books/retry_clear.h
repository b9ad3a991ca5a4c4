// Retrying one book's failed (or stuck) import job or failed index job, and
// clearing every failed job together with the staged files only they used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/db/connection.h"
#include "core/services/books/enqueue.h"
#include "core/services/books/queue_signal.h"

namespace bq::books {

// The result's `jobs` holds the retried job's row.
Result<BookImportEnqueueResult> retry_book_job(BookImportRuntimeState& runtime,
                                               db::Connection& conn, std::string_view book_uuid,
                                               int64_t now);
// Puts the failed index job of the book back at the end of the queue with no
// attempts and a new generation; false when the book has no failed index job.
Result<bool> requeue_failed_index_job(db::Connection& conn, std::string_view book_uuid,
                                      int64_t now);
Result<QueueWake> retry_book_index_job(BookImportRuntimeState& runtime, db::Connection& conn,
                                       std::string_view book_uuid, int64_t now);
Status clear_failed_book_jobs(db::Connection& conn, const std::filesystem::path& data_directory,
                              int64_t now);

}  // namespace bq::books
