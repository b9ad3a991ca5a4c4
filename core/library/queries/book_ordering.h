// The in-memory order of library books under a sort preference: pinned books
// first, then the sort field's keys with `added_at` and `uuid` as
// tie-breakers.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/rows/books/library_book.h"
#include "core/domain/setting_values.h"
#include "core/utils/text.h"

namespace bq::library::queries {

using ::bq::unicode_lowercase;

// The time the book was last read, its added time when never read.
int64_t book_recency(const db::LibraryBook& book);

// The order of `a` and `b` by their operator<.
template <class T>
std::strong_ordering three_way(const T& a, const T& b) {
  if (a < b) return std::strong_ordering::less;
  if (b < a) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// Lower-cases both texts and compares the results byte by byte.
std::strong_ordering compare_ignoring_case(std::string_view a, std::string_view b);

// "Descending" reverses the whole comparison of the field, tie-breakers
// included, but never moves a pinned book behind an unpinned one. "manual"
// orders by `uuid` alone; the shelf's manual order is applied elsewhere.
std::strong_ordering compare_library_books(const db::LibraryBook& a, const db::LibraryBook& b,
                                           domain::LibrarySortField field, bool descending);

}  // namespace bq::library::queries
