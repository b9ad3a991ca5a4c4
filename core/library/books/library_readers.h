// Small reads of the library for callers outside the library views: a
// boolean setting, and the picture of the library that an AI library
// organisation works on (books, live folders, live memberships with a
// folder, live tag rows, and the AI-profile exclusion flag).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/queries/shared_query_routines.h"

namespace bq::library::books {

using queries::read_bool_setting;

// Read once when a run or an apply starts and never written to. The indexes
// hold positions in the lists, so a copy of the snapshot stays consistent.
struct LibraryOrganizeSnapshot {
  std::vector<db::LibraryBook> books;
  std::vector<db::BookFolder> folders;
  std::vector<db::BookFolderMembership> memberships;
  std::vector<db::BookTag> tags;
  bool exclude_from_ai_profile = false;

  // Book uuid → position in `books`; of repeated uuids the last one.
  std::map<std::string, size_t, std::less<>> books_by_uuid;
  // Book uuid → folder uuid, from the memberships that name a folder; of
  // several, the last one.
  std::map<std::string, std::string, std::less<>> folder_by_book;
  // Book uuid → positions in `tags`, in tag-list order.
  std::map<std::string, std::vector<size_t>, std::less<>> tags_by_book;
  // Trimmed, non-blank author → number of books; and the lowercase of each
  // such author → the authors with that lowercase, in byte order. Author
  // names are resolved many times per proposal.
  std::map<std::string, uint64_t, std::less<>> author_counts;
  std::map<std::string, std::vector<std::string>, std::less<>> authors_by_lowercase;

  const db::LibraryBook* find_book(std::string_view uuid) const;
  // The book's tag rows, in tag-list order.
  std::vector<const db::BookTag*> tags_of(std::string_view book_uuid) const;
};

// Keeps the lists in the order given and builds the indexes over them.
LibraryOrganizeSnapshot build_library_organize_snapshot(
    std::vector<db::LibraryBook> books, std::vector<db::BookFolder> folders,
    std::vector<db::BookFolderMembership> memberships, std::vector<db::BookTag> tags);

// Every book, live folder and live membership with a folder in storage
// order, the live tag rows by normalised name then book, and
// "library.exclude_from_ai_profile"; the indexes built over them.
Result<LibraryOrganizeSnapshot> library_organize_snapshot(db::Connection& conn);

}  // namespace bq::library::books
