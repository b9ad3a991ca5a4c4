/*
 * Orders library books by a chosen sort field, with pinned books in front. The comparison by field
 * runs first, and ties go on to the time added and then the uuid, so different books compare as
 * equal only if they share a uuid. The direction is applied last, to the combined result.
 */
#include "core/library/queries/book_ordering.h"

namespace bq::library::queries {

// A missing, zero or negative reading time counts as never read, and the time the book was added
// stands in for it.
int64_t book_recency(const db::LibraryBook& book) {
  const int64_t read = book.stats.last_read_at.value_or(0);
  return read > 0 ? read : book.added_at;
}

namespace {

std::strong_ordering then_added_and_uuid(std::strong_ordering first, const db::LibraryBook& a,
                                         const db::LibraryBook& b) {
  if (first != 0) return first;
  if (auto c = a.added_at <=> b.added_at; c != 0) return c;
  return a.uuid.compare(b.uuid) <=> 0;
}

std::strong_ordering compare_by_field(const db::LibraryBook& a, const db::LibraryBook& b,
                                      domain::LibrarySortField field) {
  switch (field) {
    case domain::LibrarySortField::kRecentRead:
      return then_added_and_uuid(book_recency(a) <=> book_recency(b), a, b);
    case domain::LibrarySortField::kAddedTime:
      return then_added_and_uuid(std::strong_ordering::equal, a, b);
    case domain::LibrarySortField::kTitle:
      return then_added_and_uuid(compare_ignoring_case(a.title, b.title), a, b);
    case domain::LibrarySortField::kAuthor:
      // A missing author compares like an empty one, so such books come first in ascending order.
      return then_added_and_uuid(
          compare_ignoring_case(a.author.value_or(""), b.author.value_or("")), a, b);
    case domain::LibrarySortField::kSize:
      return then_added_and_uuid(a.size <=> b.size, a, b);
    // No manual position is compared here; the order falls back to the uuid alone.
    case domain::LibrarySortField::kManual:
      break;
  }
  return a.uuid.compare(b.uuid) <=> 0;
}

}  // namespace

std::strong_ordering compare_ignoring_case(std::string_view a, std::string_view b) {
  return unicode_lowercase(a).compare(unicode_lowercase(b)) <=> 0;
}

std::strong_ordering compare_library_books(const db::LibraryBook& a, const db::LibraryBook& b,
                                           domain::LibrarySortField field, bool descending) {
  // Decided before the direction is applied, so pinned books stay in front in descending order
  // too.
  if (a.is_pinned != b.is_pinned) {
    return a.is_pinned ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  const std::strong_ordering c = compare_by_field(a, b, field);
  // Comparing 0 with the result swaps less and greater, which reverses the tie-breakers along with
  // the field.
  return descending ? 0 <=> c : c;
}

}  // namespace bq::library::queries
