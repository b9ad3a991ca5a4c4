/*
 * Serves the library's book pages for each scope through one shared routine, book_page. The public
 * functions turn their arguments into a row filter and a scope text, and the folder variants first
 * check that the folder exists. book_page then reads the revision, checks the cursor against it
 * and fetches the rows inside one read transaction. The scope text is stored in the cursor, so a
 * cursor from one scope is refused in another.
 */
#include "core/library/queries/library_book_pages.h"

#include <fmt/format.h>

#include <utility>

#include "core/db/rows/shelf/folder_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/queries/library_order.h"
#include "core/library/queries/library_query.h"

namespace bq::library::queries {

namespace {

Result<LibraryBookPage> book_page(db::Connection& conn, const LibraryScope& filter,
                                  const std::optional<std::string>& scope,
                                  domain::LibrarySortField field, domain::LibrarySortOrder order,
                                  const std::optional<std::string>& cursor_text) {
  // Runs before the read transaction begins, so the revision and rows read below already reflect
  // its result.
  if (field == domain::LibrarySortField::kManual) BQ_CHECK(ensure_library_manual_order(conn));
  // The revision and the rows must come from the same state of the database; otherwise the next
  // cursor could carry a revision that doesn't belong to its rows.
  auto transaction = BQ_TRY(PageReadTransaction::begin(conn));
  LibraryBookPage page;
  page.projection_revision = BQ_TRY(library_projection_revision(conn, field));
  std::optional<std::string> anchor;
  if (cursor_text) {
    // The field, order, revision and scope must all match the request. After that only the last
    // uuid is needed, as the place to continue from.
    anchor = BQ_TRY(validate_library_page_cursor(*cursor_text, field, order,
                                                 page.projection_revision, scope))
                 .last_uuid;
  }
  page.items = BQ_TRY(
      query_ordered_library_books(conn, field, order, anchor, kLibraryPageQueryLimit, filter));
  // The query asks for more than one block, so a row beyond the block proves that another page
  // exists. That row is dropped before the cursor is built, and the next page starts with it.
  if (page.items.size() > kLibraryPageBlockSize) {
    page.items.resize(kLibraryPageBlockSize);
    page.has_more = true;
    page.next_cursor = encode_library_page_cursor(
        LibraryPageCursor{field, order, page.items.back().uuid, page.projection_revision, scope});
  }
  return page;
}

// A failed lookup passes its own error on; a lookup that finds nothing becomes kFolderNotFound.
Status require_folder(db::Connection& conn, std::string_view folder_uuid) {
  if (!BQ_TRY(db::get_book_folder(conn, folder_uuid))) return fail(std::string(kFolderNotFound));
  return {};
}

}  // namespace

Result<LibraryBookPage> get_library_book_page(db::Connection& conn, domain::LibrarySortField field,
                                              domain::LibrarySortOrder order,
                                              const std::optional<std::string>& cursor) {
  // No scope text is given, which keeps these cursors apart from those of tags, authors and
  // folders.
  return book_page(conn, LibraryScope::all(), std::nullopt, field, order, cursor);
}

Result<LibraryBookPage> get_tag_book_page(db::Connection& conn, std::string_view tag_name,
                                          domain::LibrarySortField field,
                                          domain::LibrarySortOrder order,
                                          const std::optional<std::string>& cursor) {
  // The scope text keeps the tag as spelled by the caller, so cursors for "Sci" and "sci" aren't
  // interchangeable even when both list the same books.
  return book_page(conn, LibraryScope::tag(std::string(tag_name)), fmt::format("tag:{}", tag_name),
                   field, order, cursor);
}

Result<LibraryBookPage> get_author_book_page(db::Connection& conn, std::string_view author,
                                             domain::LibrarySortField field,
                                             domain::LibrarySortOrder order,
                                             const std::optional<std::string>& cursor) {
  return book_page(conn, LibraryScope::by_author(std::string(author)),
                   fmt::format("author:{}", author), field, order, cursor);
}

Result<LibraryBookPage> get_folder_book_page(db::Connection& conn, std::string_view folder_uuid,
                                             domain::LibrarySortField field,
                                             domain::LibrarySortOrder order,
                                             const std::optional<std::string>& cursor) {
  BQ_CHECK(require_folder(conn, folder_uuid));
  return book_page(conn, LibraryScope::folder(std::string(folder_uuid)),
                   fmt::format("folder:{}", folder_uuid), field, order, cursor);
}

Result<LibraryBookPage> get_tagged_folder_book_page(db::Connection& conn,
                                                    std::string_view folder_uuid,
                                                    std::string_view tag_name,
                                                    domain::LibrarySortField field,
                                                    domain::LibrarySortOrder order,
                                                    const std::optional<std::string>& cursor) {
  BQ_CHECK(require_folder(conn, folder_uuid));
  // The normalized name goes only into the scope text, so spellings that normalize alike share
  // cursors here, unlike in get_tag_book_page. The filter gets the name as passed in. A blank name
  // fails at this step.
  const db::NormalizedTagName tag = BQ_TRY(db::normalize_tag_name(tag_name));
  return book_page(
      conn, LibraryScope::folder_with_tag(std::string(folder_uuid), std::string(tag_name)),
      fmt::format("folder:{}:tag:{}", folder_uuid, tag.normalized_name), field, order, cursor);
}

}  // namespace bq::library::queries
