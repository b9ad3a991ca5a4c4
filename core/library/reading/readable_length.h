// Stores a book's length in readable characters once its text is indexed,
// and turns the reading progress that slices kept as fractions of the book
// into estimated characters.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"

namespace bq::library::reading {

// True when a slice was re-estimated. Works inside the caller's transaction
// when one is open; otherwise in its own, rolled back on failure.
Result<bool> apply_book_readable_length(db::Connection& conn, std::string_view book_uuid,
                                        int64_t total_readable_chars, int64_t now);

}  // namespace bq::library::reading
