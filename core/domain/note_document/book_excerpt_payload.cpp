/*
 * Reads and writes the excerpt payload through the shared JSON code, driven by the record's field
 * list.
 */
#include "core/domain/note_document/book_excerpt_payload.h"

namespace bq::domain {

Result<BookExcerptPayload> parse_book_excerpt_payload(std::string_view text) {
  return json::read_text<BookExcerptPayload>(text);
}

Result<std::string> write_book_excerpt_payload(const BookExcerptPayload& payload) {
  return json::write(payload);
}

}  // namespace bq::domain
