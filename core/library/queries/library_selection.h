// Small reads around the library pages: the shelf's folder summaries, the
// books that "select all" takes in, and two lookups of the manual order move.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/setting_values.h"
#include "core/library/queries/library_shelf_page.h"

namespace bq::library::queries {

// The live folders as ordered shelf summaries, without any book entry.
Result<std::vector<LibraryFolderSummary>> get_book_folder_summaries(db::Connection& conn,
                                                                    domain::LibrarySortField field,
                                                                    domain::LibrarySortOrder order);

// Uuids (sorted by uuid) of the folder's books, or of the books in no folder
// without one; narrowed to the tag when one is given and not blank.
Result<std::vector<std::string>> get_selectable_library_book_ids(
    db::Connection& conn, const std::optional<std::string>& folder_uuid,
    const std::optional<std::string>& tag_name);

// Whether the manual order holds a row of that kind ("book" or "folder").
Result<bool> library_manual_entry_exists(db::Connection& conn, std::string_view kind,
                                         std::string_view uuid);

// The book's `is_pinned`; a missing book is the "no rows" database error.
Result<bool> read_book_is_pinned(db::Connection& conn, std::string_view book_uuid);

}  // namespace bq::library::queries
