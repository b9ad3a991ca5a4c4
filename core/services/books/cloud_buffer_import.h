// Handing books restored from the cloud to the import queue: each book's
// downloaded file is promoted to its final name and queued as a
// cloud-buffer import with the catalogue's title, author, publisher and
// description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/services/books/enqueue.h"
#include "core/services/books/queue_signal.h"

namespace bq::books {

// Books without a downloaded file are skipped. A file that cannot be read
// back or moved into place ends the call before anything is queued.
Result<BookImportEnqueueResult> enqueue_downloaded_buffer_books(
    BookImportRuntimeState& runtime, db::Connection& conn,
    const std::vector<std::string>& book_uuids, std::string_view app_data_dir, int64_t now);

}  // namespace bq::books
