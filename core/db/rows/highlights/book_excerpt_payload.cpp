/*
 * Both functions delegate to the JSON record layer, so the record's definition decides which
 * members are read and written.
 */
#include "core/db/rows/highlights/book_excerpt_payload.h"

namespace bq::db {

Result<BookExcerptPayload> parse_book_excerpt_payload(std::string_view json_text) {
  return json::read_text<BookExcerptPayload>(json_text);
}

Result<std::string> serialize_book_excerpt_payload(const BookExcerptPayload& payload) {
  return json::write(payload);
}

}  // namespace bq::db
