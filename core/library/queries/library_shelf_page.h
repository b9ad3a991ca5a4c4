// The library shelf: folders (as summaries) and the books in no folder in
// one keyset-paged list, for the whole library or narrowed to one tag.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/domain/setting_values.h"
#include "core/json/record.h"
#include "core/library/queries/library_page_cursor.h"

namespace bq::library::queries {

inline constexpr std::string_view kShelfCursorScopeMismatch =
    "library page cursor does not match query";
inline constexpr std::string_view kInvalidManualCursor = "invalid manual cursor";
inline constexpr std::string_view kFolderNoLongerExists = "folder no longer exists";

struct LibraryFolderSummary {
  db::BookFolder folder;
  std::optional<int64_t> last_read_at;
  std::vector<db::LibraryBook> preview_books;
  int64_t book_count = 0;
  // Ordering only; never sent.
  int64_t recent_at = 0;
  int64_t total_size = 0;
};
BQ_JSON_RECORD(LibraryFolderSummary, "LibraryFolderSummary",
               field("folder", &LibraryFolderSummary::folder),
               field("book_count", &LibraryFolderSummary::book_count),
               field("last_read_at", &LibraryFolderSummary::last_read_at, null_when_absent),
               field("total_size", &LibraryFolderSummary::total_size),
               field("preview_books", &LibraryFolderSummary::preview_books))

using ShelfEntry = std::variant<db::LibraryBook, LibraryFolderSummary>;

// The uuid of the book or of the summary's folder.
const std::string& shelf_entry_uuid(const ShelfEntry& entry);

struct LibraryShelfItem {
  std::string item_kind;
  std::optional<db::LibraryBook> book;
  std::optional<LibraryFolderSummary> folder;
};
BQ_JSON_RECORD(LibraryShelfItem, "LibraryShelfItem",
               field("item_kind", &LibraryShelfItem::item_kind),
               field("book", &LibraryShelfItem::book, null_when_absent),
               field("folder", &LibraryShelfItem::folder, null_when_absent))

LibraryShelfItem to_shelf_item(ShelfEntry entry);

struct LibraryShelfPage : LibraryPagePosition {
  std::vector<LibraryShelfItem> items;
};
BQ_JSON_RECORD(LibraryShelfPage, "LibraryShelfPage", field("items", &LibraryShelfPage::items),
               fields_of<LibraryPagePosition>())

// A shelf page before its entries become reply items.
struct ShelfEntryPage : LibraryPagePosition {
  std::vector<ShelfEntry> entries;
};

LibraryShelfPage to_shelf_page(ShelfEntryPage page);

// The tag of a tagged shelf: its normalised name and the name as typed.
struct ShelfTag {
  std::string normalized_name;
  std::string raw_name;
};

// The live folders as shelf summaries: count, latest read, recency and size
// of each folder's live members (only those carrying the tag, when one is
// given) and up to four of them as preview books in the given order. On a
// tagged shelf only the folders holding a tagged member.
Result<std::vector<ShelfEntry>> summarize_shelf_folders(db::Connection& conn,
                                                        const std::optional<ShelfTag>& tag,
                                                        domain::LibrarySortField field,
                                                        domain::LibrarySortOrder order);

Result<ShelfEntryPage> get_library_shelf_page(db::Connection& conn, domain::LibrarySortField field,
                                              domain::LibrarySortOrder order,
                                              const std::optional<std::string>& cursor,
                                              const std::optional<ShelfTag>& tag);
Result<ShelfEntryPage> get_tagged_library_shelf_page(db::Connection& conn,
                                                     std::string_view tag_name,
                                                     domain::LibrarySortField field,
                                                     domain::LibrarySortOrder order,
                                                     const std::optional<std::string>& cursor);

std::string encode_shelf_cursor(domain::LibrarySortField field, domain::LibrarySortOrder order,
                                std::string_view revision, const std::optional<std::string>& scope,
                                const ShelfEntry& entry);

// The shelf ordering of the non-manual orders: pinned books first whatever
// the direction, then the field's key, then the tie-breakers.
std::strong_ordering compare_shelf_entries(const ShelfEntry& a, const ShelfEntry& b,
                                           domain::LibrarySortField field,
                                           domain::LibrarySortOrder order);

// Sorts stably with compare_shelf_entries.
void sort_shelf_entries(std::vector<ShelfEntry>& entries, domain::LibrarySortField field,
                        domain::LibrarySortOrder order);

}  // namespace bq::library::queries
