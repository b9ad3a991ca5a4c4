// The synchronisation bookkeeping of a book that leaves the library.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"

namespace bq::library::books {

// Forgets the book's cover and file records and its waiting queue entries
// (queued remote deletions count as done). With `remote_tombstone` a done
// remote deletion is recorded, so the tombstone is not sent back.
Status clear_book_cloud_records(db::Connection& conn, std::string_view book_uuid,
                                bool remote_tombstone, int64_t now);

// A local-only book only has its records cleared; any other book gets its
// remote deletion queued in place of its waiting uploads.
Status queue_book_deletion_for_sync(db::Connection& conn, std::string_view book_uuid, int64_t now);

}  // namespace bq::library::books
