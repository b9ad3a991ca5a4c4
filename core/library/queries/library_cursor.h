// The array form of keyset cursors, which the reading-history list and the
// ask-book thread and message lists use, and the reading-history cursor.
// Each is the cursor array of the last row of a page, its elements in the
// order of the keyset columns of the query that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/rows/books/library_book.h"
#include "core/json/record.h"
#include "core/library/queries/cursor_codec.h"
#include "core/utils/error.h"

namespace bq::library::queries {

// [COALESCE(finished_at, last_read_at, 0), uuid].
struct ReadingHistoryCursor {
  int64_t key = 0;
  std::string uuid;
};
BQ_JSON_RECORD(ReadingHistoryCursor, "ReadingHistoryCursor",
               field("key", &ReadingHistoryCursor::key), field("uuid", &ReadingHistoryCursor::uuid))

inline bool operator==(const ReadingHistoryCursor& a, const ReadingHistoryCursor& b) {
  return ::bq::json::equal(a, b);
}

// A keyset cursor in its array form: the record's fields as the elements of
// a compact JSON array, in the cursor text of cursor_codec.h.
template <class Cursor>
std::string encode_cursor(const Cursor& cursor) {
  return base64url_encode(json::write_array(cursor));
}

// Malformed text (bad base64url, bad JSON, not an array, wrong element count
// or types) fails with the decoder's or the record reader's message; callers
// replace it with the error text of their list or refuse it as it is.
template <class Cursor>
Result<Cursor> decode_cursor(std::string_view text) {
  const nlohmann::json array = BQ_TRY(decode_cursor_array(text));
  return json::read_value<Cursor>(array);
}

Result<ReadingHistoryCursor> decode_reading_history_cursor(std::string_view text);

// The key is `stats.finished_at`, else `stats.last_read_at`, else 0.
std::string encode_reading_history_cursor(const db::LibraryBook& book);

}  // namespace bq::library::queries
