// Books restored from the cloud through the import queue: the hand-over of
// downloaded books (each file promoted to its final name and queued as a
// cloud-buffer import with the catalogue's title, author, publisher and
// description), and the settling of the buffer once such a book is in the
// library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/change_batch.h"
#include "core/services/books/enqueue.h"
#include "core/services/books/queue_signal.h"

namespace bq::books {

// Books without a downloaded file are skipped. A file that cannot be read
// back or moved into place ends the call before anything is queued.
Result<BookImportEnqueueResult> enqueue_downloaded_buffer_books(
    BookImportRuntimeState& runtime, db::Connection& conn,
    const std::vector<std::string>& book_uuids, std::string_view app_data_dir, int64_t now);

// After the import of `book` from the buffer: the buffered catalogue entry
// applied, the file recorded as uploaded, the book's queued catalogue
// uploads done, the staging file removed, parked records replayed and the
// buffer task done. Each step stands on its own; the first failure is
// returned. The notice holds what the replay changed.
Result<domain::CoreDomainChangeBatch> complete_cloud_buffer_import(db::Connection& conn,
                                                                   const BookIngestInput& input,
                                                                   const db::LibraryBook& book,
                                                                   int64_t now);

}  // namespace bq::books
