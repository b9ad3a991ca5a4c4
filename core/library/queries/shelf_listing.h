// What the shelf pages build on besides the ordering itself: the tie-break of
// two shelf entries, the live folders as ordered summaries, and the complete
// shelf listing of a given set of books.
#pragma once

#include <compare>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/setting_values.h"
#include "core/library/queries/library_shelf_page.h"

namespace bq::library::queries {

// Two folders by `created_at`, two books by `added_at`, then (and between a
// book and a folder) by uuid bytes.
std::strong_ordering compare_shelf_entry_ties(const ShelfEntry& a, const ShelfEntry& b);

// Every live folder (empty ones too) as a summary with up to four preview
// books, ordered by the manual positions or by compare_shelf_entries.
Result<std::vector<LibraryFolderSummary>> list_shelf_folder_entries(db::Connection& conn,
                                                                    domain::LibrarySortField field,
                                                                    domain::LibrarySortOrder order);

// The live folders with their groups of the given books, and the given books
// in no folder, ordered. Folders holding none of the books are kept only when
// `list_folders_without_books` is set.
Result<std::vector<ShelfEntry>> whole_shelf_listing(db::Connection& conn,
                                                    std::vector<db::LibraryBook> books,
                                                    domain::LibrarySortField field,
                                                    domain::LibrarySortOrder order,
                                                    bool list_folders_without_books);

}  // namespace bq::library::queries
