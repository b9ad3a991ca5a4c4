// Small reads of the library for callers outside the library views: a
// boolean setting, and the books with the AI-profile exclusion flag that an
// AI library organisation starts from.
#pragma once

#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"

namespace bq::library::books {

// The stored text, or the registry's default when the key has no row:
// "1" is true, "0" false; any other text fails with
// "invalid bool setting value for " followed by the key.
Result<bool> read_bool_setting(db::Connection& conn, std::string_view key);

struct LibraryOrganizeSnapshot {
  std::vector<db::LibraryBook> books;
  bool exclude_from_ai_profile = false;
};

// Every book, and "library.exclude_from_ai_profile".
Result<LibraryOrganizeSnapshot> library_organize_snapshot(db::Connection& conn);

}  // namespace bq::library::books
