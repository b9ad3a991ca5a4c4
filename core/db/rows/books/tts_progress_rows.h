// The read-aloud position of a book (`book_tts_progress`). Writing and
// clearing it belong to the read-aloud service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/json/record.h"

namespace bq::db {

struct BookTtsProgress {
  std::string book_uuid;
  std::optional<uint32_t> section_index;
  std::optional<std::string> locator;
  std::optional<std::string> sentence_mark;
  std::optional<std::string> sentence_text_hash;
  int64_t updated_at = 0;

  bool operator==(const BookTtsProgress&) const = default;
};
BQ_JSON_RECORD(BookTtsProgress, "BookTtsProgress", field("book_uuid", &BookTtsProgress::book_uuid),
               field("section_index", &BookTtsProgress::section_index, null_when_absent),
               field("locator", &BookTtsProgress::locator, null_when_absent),
               field("sentence_mark", &BookTtsProgress::sentence_mark, null_when_absent),
               field("sentence_text_hash", &BookTtsProgress::sentence_text_hash, null_when_absent),
               field("updated_at", &BookTtsProgress::updated_at))

// Cleared or deleted progress reads as none. A stored section index outside
// the unsigned 32-bit range reads as absent.
Result<std::optional<BookTtsProgress>> read_book_tts_progress(Connection& conn,
                                                              std::string_view book_uuid);

// The stored `updated_at` of the book's row, cleared or not; none without a
// row. Saving and clearing move the time forward from it.
Result<std::optional<int64_t>> read_book_tts_progress_updated_at(Connection& conn,
                                                                 std::string_view book_uuid);

}  // namespace bq::db
