// Renaming an author on every book that carries it, and the metadata row
// write that the rename shares with the book metadata update.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/change_batch.h"

namespace bq::library::mutations {

// Writes the book's descriptive fields and cover reference inside the
// caller's transaction and queues its catalogue record. A field that is
// absent or blank is cleared, except the title, which is kept. Returns the
// stored title.
Result<std::string> apply_book_metadata(db::Connection& conn, std::string_view book_uuid,
                                        const db::BookMetadata& metadata, int64_t now);

// The books of the new author afterwards, most recently read first.
Result<std::vector<db::LibraryBook>> rename_author(db::Connection& conn,
                                                   std::string_view old_author,
                                                   std::string_view new_author, int64_t now);
// With a batch naming the books that carried the old author.
Result<std::pair<std::vector<db::LibraryBook>, domain::CoreDomainChangeBatch>>
rename_author_with_change_batch(db::Connection& conn, std::string_view old_author,
                                std::string_view new_author, int64_t now);

}  // namespace bq::library::mutations
