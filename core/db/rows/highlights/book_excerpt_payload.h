// The payload of a "book_excerpt" note block, as far as the highlight links
// need it: read from and written back to the block's JSON text with every
// member of the record kept.
#pragma once

#include <string>
#include <string_view>

#include "core/domain/note_document/book_excerpt_payload.h"
#include "core/utils/error.h"

namespace bq::db {

// The records belong to note documents; the highlight links read and write
// them here.
using BookExcerptBookRef = domain::BookExcerptBookRef;
using BookExcerptPayload = domain::BookExcerptPayload;

// Fails when the text is not a JSON object of the payload's shape. Keys the
// record does not define are ignored.
Result<BookExcerptPayload> parse_book_excerpt_payload(std::string_view json_text);
// Compact JSON with every member in declaration order, absent ones as null.
Result<std::string> serialize_book_excerpt_payload(const BookExcerptPayload& payload);

}  // namespace bq::db
