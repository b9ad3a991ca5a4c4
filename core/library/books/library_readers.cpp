#include "core/library/books/library_readers.h"

#include <string>

#include "core/db/rows/books/book_rows.h"

namespace bq::library::books {

Result<LibraryOrganizeSnapshot> library_organize_snapshot(db::Connection& conn) {
  LibraryOrganizeSnapshot snapshot;
  snapshot.books = BQ_TRY(db::list_all_books(conn));
  snapshot.exclude_from_ai_profile =
      BQ_TRY(read_bool_setting(conn, "library.exclude_from_ai_profile"));
  return snapshot;
}

}  // namespace bq::library::books
