/*
 * Loads the library's lists and the AI-profile flag, and builds lookup indexes over them in
 * memory. Loading and index building are separate, so a snapshot can also be built from lists
 * without a database.
 */
#include "core/library/books/library_readers.h"

#include <string>

#include "core/db/rows/books/book_rows.h"
#include "core/utils/text.h"

namespace bq::library::books {

// The pointer leads into this snapshot's own list, so it is valid only while the snapshot lives
// and `books` is unchanged. The same holds for the pointers from tags_of.
const db::LibraryBook* LibraryOrganizeSnapshot::find_book(std::string_view uuid) const {
  auto it = books_by_uuid.find(uuid);
  return it == books_by_uuid.end() ? nullptr : &books[it->second];
}

std::vector<const db::BookTag*> LibraryOrganizeSnapshot::tags_of(std::string_view book_uuid) const {
  std::vector<const db::BookTag*> rows;
  auto it = tags_by_book.find(book_uuid);
  if (it == tags_by_book.end()) return rows;
  rows.reserve(it->second.size());
  for (size_t i : it->second) rows.push_back(&tags[i]);
  return rows;
}

LibraryOrganizeSnapshot build_library_organize_snapshot(
    std::vector<db::LibraryBook> books, std::vector<db::BookFolder> folders,
    std::vector<db::BookFolderMembership> memberships, std::vector<db::BookTag> tags) {
  LibraryOrganizeSnapshot snapshot;
  snapshot.books = std::move(books);
  snapshot.folders = std::move(folders);
  snapshot.memberships = std::move(memberships);
  snapshot.tags = std::move(tags);
  // The indexes are built from the snapshot's lists, since the parameters have been moved from.
  for (size_t i = 0; i < snapshot.books.size(); ++i) {
    snapshot.books_by_uuid.insert_or_assign(snapshot.books[i].uuid, i);
  }
  for (const auto& membership : snapshot.memberships) {
    if (membership.folder_uuid) {
      snapshot.folder_by_book.insert_or_assign(membership.book_uuid, *membership.folder_uuid);
    }
  }
  for (size_t i = 0; i < snapshot.tags.size(); ++i) {
    snapshot.tags_by_book[snapshot.tags[i].book_uuid].push_back(i);
  }
  for (const auto& book : snapshot.books) {
    if (!book.author) continue;
    const std::string_view author = trim_unicode_whitespace(*book.author);
    if (!author.empty()) ++snapshot.author_counts[std::string(author)];
  }
  // Must run after the counting above. The map iterates in byte order, which gives each list its
  // order: "ANN" and "Ann" both land under "ann", with "ANN" first.
  for (const auto& [author, count] : snapshot.author_counts) {
    snapshot.authors_by_lowercase[unicode_lowercase(author)].push_back(author);
  }
  return snapshot;
}

Result<LibraryOrganizeSnapshot> library_organize_snapshot(db::Connection& conn) {
  auto books = BQ_TRY(db::list_all_books(conn));
  auto folders = BQ_TRY(db::list_book_folders(conn));
  auto memberships = BQ_TRY(db::list_book_folder_memberships(conn));
  auto tags = BQ_TRY(db::list_book_tags_rows(conn));
  // A setting that cannot be read as a boolean fails the whole snapshot, so no caller goes on with
  // a guessed flag.
  const bool exclude = BQ_TRY(read_bool_setting(conn, "library.exclude_from_ai_profile"));
  auto snapshot = build_library_organize_snapshot(std::move(books), std::move(folders),
                                                  std::move(memberships), std::move(tags));
  snapshot.exclude_from_ai_profile = exclude;
  return snapshot;
}

}  // namespace bq::library::books
