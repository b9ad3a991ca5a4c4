// The synchronisation bookkeeping of a book that leaves the library.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"
#include "core/sync/local_state/due_intents/book_remote_delete.h"

namespace bq::library::books {

using sync::local_state::clear_book_cloud_records;
using sync::local_state::enqueue_book_remote_delete;

// A local-only book only has its records cleared; any other book gets its
// remote deletion queued.
Status queue_book_deletion_for_sync(db::Connection& conn, std::string_view book_uuid, int64_t now);

}  // namespace bq::library::books
