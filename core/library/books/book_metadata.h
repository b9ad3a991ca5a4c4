// Editing a book's descriptive metadata and cover reference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/books/library_book.h"

namespace bq::library::books {

inline constexpr std::string_view kBookNotFoundAfterMetadataUpdate =
    "book not found after metadata update";

// Inside the caller's transaction: writes the trimmed fields (a field not
// given is cleared; a blank title keeps the title), keeps the cover
// bookkeeping in step and queues the catalogue record. Returns the title.
Result<std::string> apply_book_metadata(db::Connection& conn, std::string_view book_uuid,
                                        const db::BookMetadata& metadata, int64_t now);

// Its own write transaction, with the author rule of local-only books and
// the local change; returns the book as stored.
Result<db::LibraryBook> update_book_metadata(db::Connection& conn, std::string_view book_uuid,
                                             const db::BookMetadata& metadata);

}  // namespace bq::library::books
