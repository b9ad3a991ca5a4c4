// The library shelf's book query: a scope (the whole library, the unfiled
// books, a folder, an author, a tag, or a folder or the unfiled books
// narrowed to a tag), one of six sort fields in either direction, pinned
// books first, continued after the last book of the previous page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/setting_values.h"

namespace bq::library::queries {

enum class LibraryScopeKind {
  kAll = 0,
  kUnfiled = 1,
  kUnfiledWithTag = 2,
  kFolder = 3,
  kFolderWithTag = 4,
  kAuthor = 5,
  kTag = 6,
};

struct LibraryScope {
  LibraryScopeKind kind = LibraryScopeKind::kAll;
  // For kFolder and kFolderWithTag.
  std::string folder_uuid;
  // The tag as typed, for kUnfiledWithTag, kFolderWithTag and kTag.
  std::string tag_name;
  // For kAuthor.
  std::string author;

  static LibraryScope all() { return {}; }
  static LibraryScope unfiled() { return {LibraryScopeKind::kUnfiled, {}, {}, {}}; }
  static LibraryScope unfiled_with_tag(std::string tag) {
    return {LibraryScopeKind::kUnfiledWithTag, {}, std::move(tag), {}};
  }
  static LibraryScope folder(std::string uuid) {
    return {LibraryScopeKind::kFolder, std::move(uuid), {}, {}};
  }
  static LibraryScope folder_with_tag(std::string uuid, std::string tag) {
    return {LibraryScopeKind::kFolderWithTag, std::move(uuid), std::move(tag), {}};
  }
  static LibraryScope by_author(std::string text) {
    return {LibraryScopeKind::kAuthor, {}, {}, std::move(text)};
  }
  static LibraryScope tag(std::string tag) {
    return {LibraryScopeKind::kTag, {}, std::move(tag), {}};
  }

  bool operator==(const LibraryScope&) const = default;
};

// The WHERE fragment of the scope over the books table `b`: empty or
// starting with " AND ". Appends its values to `params` as text, numbering
// its placeholders from params.size() + 1. Fails with the tag-name errors.
Result<std::string> library_scope_filter_sql(const LibraryScope& scope,
                                             std::vector<std::string>& params);

// At most `limit` books of the scope in shelf order: pinned books first,
// then the others, each group ordered by the field ("manual" is always
// ascending). With a cursor, continues after that book; a cursor book that
// no longer exists fails with the "no rows" database error.
Result<std::vector<db::LibraryBook>> query_ordered_library_books(
    db::Connection& conn, domain::LibrarySortField field, domain::LibrarySortOrder order,
    const std::optional<std::string>& cursor_book_uuid, int64_t limit, const LibraryScope& scope);

// query_ordered_library_books without a cursor over many scopes in turn
// (the folders of a shelf page), preparing each statement once for scopes of
// one kind. Whether any book is pinned is asked once, when prepared; use it
// inside one read transaction.
class ScopedBookLister {
 public:
  static Result<ScopedBookLister> prepare(db::Connection& conn, domain::LibrarySortField field,
                                          domain::LibrarySortOrder order, int64_t limit);

  Result<std::vector<db::LibraryBook>> list(const LibraryScope& scope);

 private:
  struct Group {
    int pin = 0;
    std::string sql;
    std::optional<db::Statement> stmt;
  };

  ScopedBookLister(db::Connection& conn, domain::LibrarySortField field,
                   domain::LibrarySortOrder order, int64_t limit)
      : conn_(&conn), field_(field), order_(order), limit_(limit), groups_(2) {
    groups_[0].pin = 1;
  }

  db::Connection* conn_;
  domain::LibrarySortField field_;
  domain::LibrarySortOrder order_;
  int64_t limit_;
  // The pinned group, then the others.
  std::vector<Group> groups_;
};

// Where the unpinned books of a scope are taken from when the listing
// resumes after something that is not a book: from the start, from the books
// whose first sort key (the time added for "added_time") equals a value, or
// from those whose first key comes strictly after it in the direction.
struct FirstKeyBound {
  enum class Kind { kStart, kEqual, kAfter };
  using Value = std::variant<int64_t, std::string>;
  Kind kind = Kind::kStart;
  Value value;
};

// At most `limit` unpinned books of the scope from the bound on, in the order
// of query_ordered_library_books. Not for the "manual" field, where the bound
// is ignored.
Result<std::vector<db::LibraryBook>> query_unpinned_library_books_from(
    db::Connection& conn, domain::LibrarySortField field, domain::LibrarySortOrder order,
    const FirstKeyBound& bound, int64_t limit, const LibraryScope& scope);

}  // namespace bq::library::queries
