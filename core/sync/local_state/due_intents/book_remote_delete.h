// The synchronisation bookkeeping of a book that leaves the library: the
// queued deletion of its remote copy and the clearing of its records.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"

namespace bq::sync::local_state {

// The time a deletion of the book made now carries: the clock's, or just
// past the account's record of the book as this device last sent or took
// it when that is later (the clock was set back, or the record came from a
// device whose clock is ahead), so that the book does not come back from
// the account over it. What the deletion changes of the rows that outlive
// the book (its notes' and question threads' link) carries it too, as every
// device applying the deletion stamps them.
Result<int64_t> book_deletion_time(db::Connection& conn, std::string_view book_uuid, int64_t now);

// Queues the deletion of the book's remote copy with the object ids of its
// uploaded file, the time of the deletion and, while the book is still in
// the library, the highlights and bookmarks it holds (the versions the user
// deleted with it), then clears its bookkeeping. Does not ask whether the
// book is local-only: the caller decides that.
Status enqueue_book_remote_delete(db::Connection& conn, std::string_view book_uuid, int64_t now);

// The book is in the library again (imported once more) before its queued
// remote delete was sent: the delete is dropped, since sending it would
// take the book just imported away from every device, this one included.
// A delete already sent (its records tombstoned on the account) stays.
Status drop_unsent_book_remote_delete(db::Connection& conn, std::string_view book_uuid);

// Forgets the book's cover choice, cover receipts, file records and queued
// work of the book-owned kinds in any status; its remote delete and the
// record of one are kept. With `remote_tombstone_observed` the remote copy
// is already gone: waiting remote deletes count as done, and one done
// record is kept so the deletion is not sent back.
Status clear_book_cloud_records(db::Connection& conn, std::string_view book_uuid,
                                bool remote_tombstone_observed, int64_t now);

}  // namespace bq::sync::local_state
