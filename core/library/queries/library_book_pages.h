// The book pages of the library: the whole library, one tag, one author,
// one folder, and one folder narrowed to one tag, 120 books at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/setting_values.h"
#include "core/library/queries/library_page_cursor.h"

namespace bq::library::queries {

// The whole error text when a folder uuid matches no folder.
inline constexpr std::string_view kFolderNotFound = "folder not found";

// An absent cursor asks for the first page. To continue, pass the returned next_cursor with the
// same field and order; a change to either, or to the library's revision, makes it stale.
Result<LibraryBookPage> get_library_book_page(db::Connection& conn, domain::LibrarySortField field,
                                              domain::LibrarySortOrder order,
                                              const std::optional<std::string>& cursor);
// The tag's spelling is part of the cursor, so repeat it exactly when asking for the next page.
Result<LibraryBookPage> get_tag_book_page(db::Connection& conn, std::string_view tag_name,
                                          domain::LibrarySortField field,
                                          domain::LibrarySortOrder order,
                                          const std::optional<std::string>& cursor);
// The author text is part of the cursor as well and must stay the same from page to page.
Result<LibraryBookPage> get_author_book_page(db::Connection& conn, std::string_view author,
                                             domain::LibrarySortField field,
                                             domain::LibrarySortOrder order,
                                             const std::optional<std::string>& cursor);
// The folder is looked up on each call, before the cursor is examined, so an unknown folder is
// reported first.
Result<LibraryBookPage> get_folder_book_page(db::Connection& conn, std::string_view folder_uuid,
                                             domain::LibrarySortField field,
                                             domain::LibrarySortOrder order,
                                             const std::optional<std::string>& cursor);
// Errors come in a fixed order: unknown folder, then unusable tag name, then cursor.
Result<LibraryBookPage> get_tagged_folder_book_page(db::Connection& conn,
                                                    std::string_view folder_uuid,
                                                    std::string_view tag_name,
                                                    domain::LibrarySortField field,
                                                    domain::LibrarySortOrder order,
                                                    const std::optional<std::string>& cursor);

}  // namespace bq::library::queries
