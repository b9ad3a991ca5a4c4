// Editing a book's descriptive metadata and cover reference.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/book_rows.h"
#include "core/db/connection.h"
#include "core/db/library_book.h"

namespace bq::db::books {

inline constexpr std::string_view kBookNotFoundAfterMetadataUpdate =
    "book not found after metadata update";

// Inside the caller's transaction: writes the trimmed fields (a field not
// given is cleared; a blank title keeps the title), keeps the cover
// bookkeeping in step and queues the catalogue record. Returns the title.
Result<std::string> apply_book_metadata(Connection& conn, std::string_view book_uuid,
                                        const BookMetadata& metadata, int64_t now);

// Its own write transaction, with the author rule of local-only books and
// the local change; returns the book as stored.
Result<LibraryBook> update_book_metadata_core(Connection& conn, std::string_view book_uuid,
                                              const BookMetadata& metadata);

}  // namespace bq::db::books
