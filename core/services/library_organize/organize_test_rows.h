// Library rows for the organisation tests, built from the few fields a
// snapshot reads.
#pragma once

#include <optional>
#include <string>

#include "core/services/library_organize/library_snapshot.h"

namespace bq::library_organize::test_rows {

// Builds single book, folder and membership rows, which tests gather into the lists that
// build_library_organize_snapshot takes; fields without a parameter keep the row type's defaults.
inline db::LibraryBook book(std::string uuid, std::string title,
                            std::optional<std::string> author = std::nullopt) {
  db::LibraryBook b;
  b.uuid = std::move(uuid);
  b.title = std::move(title);
  b.author = std::move(author);
  return b;
}

inline db::BookFolder folder(std::string uuid, std::string name) {
  db::BookFolder f;
  f.uuid = std::move(uuid);
  f.name = std::move(name);
  return f;
}

// Passing std::nullopt as the folder makes a row that names no folder, which folder_summaries does
// not count.
inline db::BookFolderMembership member(std::string book_uuid,
                                       std::optional<std::string> folder_uuid) {
  db::BookFolderMembership m;
  m.book_uuid = std::move(book_uuid);
  m.folder_uuid = std::move(folder_uuid);
  return m;
}

}  // namespace bq::library_organize::test_rows
