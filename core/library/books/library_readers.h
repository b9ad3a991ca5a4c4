// Small reads of the library for callers outside the library views: a
// boolean setting, and the books with the AI-profile exclusion flag that an
// AI library organisation starts from.
#pragma once

#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/library/queries/shared_query_routines.h"

namespace bq::library::books {

using queries::read_bool_setting;

struct LibraryOrganizeSnapshot {
  std::vector<db::LibraryBook> books;
  bool exclude_from_ai_profile = false;
};

// Every book, and "library.exclude_from_ai_profile".
Result<LibraryOrganizeSnapshot> library_organize_snapshot(db::Connection& conn);

}  // namespace bq::library::books
