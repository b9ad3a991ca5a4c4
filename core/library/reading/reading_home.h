// The reading tab: recently read books, a random unfinished suggestion, and
// hiding a book from the recent list (local to this device, never synced).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/change_batch.h"

namespace bq::library::reading {

inline constexpr std::string_view kHideFinishedBooksKey = "reader.hide_finished_books";
inline constexpr std::string_view kBookUuidCannotBeEmpty = "book uuid cannot be empty";

// "1" is true, "0" false, the registry default when unset; any other stored
// text fails with "invalid bool setting value for reader.hide_finished_books".
Result<bool> read_hide_finished_books(db::Connection& conn);

// Most recent first (ties by uuid, descending); `limit` is clamped to 1..50.
Result<std::vector<db::LibraryBook>> list_recently_read_books(db::Connection& conn, int64_t limit);
// Unfinished books first, random within each group.
Result<std::optional<db::LibraryBook>> pick_random_unfinished_book(db::Connection& conn);
// A batch with `reading_home_changed` only when the book was not hidden yet.
Result<domain::CoreDomainChangeBatch> hide_book_from_recent_reading(db::Connection& conn,
                                                                    std::string_view book_uuid,
                                                                    int64_t now);

}  // namespace bq::library::reading
