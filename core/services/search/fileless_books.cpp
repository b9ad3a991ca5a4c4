/*
 * Pages through the library for books whose path is blank, then takes their documents out of the
 * full-text index. The callback under the library lock only fills a list, which keeps the slower
 * index work outside it.
 */
#include "core/services/search/fileless_books.h"

#include <optional>
#include <string>
#include <vector>

#include "core/library/queries/library_book_pages.h"
#include "core/search/index_operations.h"
#include "core/utils/text.h"

namespace bq::services::search {

namespace {

Result<std::vector<std::string>> fileless_book_uuids(db::Connection& conn) {
  std::vector<std::string> uuids;
  std::optional<std::string> cursor;
  do {
    auto page = BQ_TRY(library::queries::get_library_book_page(
        conn, domain::LibrarySortField::kTitle, domain::LibrarySortOrder::kAscending, cursor));
    for (const auto& book : page.items) {
      if (is_blank(book.path)) uuids.push_back(book.uuid);
    }
    // A page without a next cursor is the last one.
    cursor = page.next_cursor;
  } while (cursor);
  return uuids;
}

}  // namespace

Status remove_fileless_books_from_search_index(LazySearchAdapter& adapter,
                                               const WithLibraryConnection& with_library) {
  std::vector<std::string> uuids;
  BQ_CHECK(with_library([&](db::Connection& conn) -> Status {
    uuids = BQ_TRY(fileless_book_uuids(conn));
    return {};
  }));
  if (uuids.empty()) return {};
  auto index = BQ_TRY(adapter.get_or_open_search_index());
  // Stops at the first failure; a later run lists the same books again, as the list comes from the
  // library.
  for (const auto& uuid : uuids) BQ_CHECK(bq::search::remove_book_from_search_index(*index, uuid));
  return {};
}

}  // namespace bq::services::search
