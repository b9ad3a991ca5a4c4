/*
 * Builds a book's JSON document by parsing its written record text, keeping key order.
 */
#include "core/db/rows/books/library_book.h"

namespace bq::db {

nlohmann::ordered_json library_book_to_json(const LibraryBook& book) {
  return nlohmann::ordered_json::parse(json::write(book));
}

}  // namespace bq::db
