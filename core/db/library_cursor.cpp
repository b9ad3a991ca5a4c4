/*
 * Packs the position of a paged listing into a text cursor and reads it back. Each cursor is an
 * array of values without names, so the element order in an encoder must match the indexes in its
 * decoder. Decoding first fixes the element count and then checks each value's type, and the first
 * mismatch is returned as an error instead of a partly filled cursor.
 */
#include "core/db/library_cursor.h"

#include <fmt/format.h>

#include <limits>

#include "core/db/cursor_codec.h"

namespace bq::db {

namespace {

using nlohmann::json;

// The exact count is what lets the helpers below index without a check: operator[] on a const
// nlohmann array is undefined past the end.
Result<json> decode_array_of(std::string_view text, size_t count) {
  json array = BQ_TRY(decode_cursor_array(text));
  if (array.size() != count) {
    return fail(fmt::format("cursor must hold {} values, found {}", count, array.size()));
  }
  return array;
}

Result<int64_t> integer_at(const json& array, size_t index) {
  const json& v = array[index];
  // nlohmann's parser stores 5 as unsigned and -5 as signed, and is_number_integer is true for
  // both, so the two cases are split here.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned() &&
      v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    // The cast keeps the value because the bound was checked: 9223372036854775807 passes, one more
    // is refused, and so is a float such as 1.0.
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  return fail(fmt::format("cursor value {} must be a 64-bit integer", index));
}

Result<std::string> text_at(const json& array, size_t index) {
  const json& v = array[index];
  if (!v.is_string()) return fail(fmt::format("cursor value {} must be a text", index));
  return v.get<std::string>();
}

Result<std::optional<std::string>> optional_text_at(const json& array, size_t index) {
  // Null means no value, while "" stays a present, empty text.
  if (array[index].is_null()) return std::optional<std::string>();
  return text_at(array, index).map([](std::string s) { return std::optional<std::string>(s); });
}

}  // namespace

std::string encode_cursor(const ReadingHistoryCursor& cursor) {
  return encode_cursor_array(json::array({cursor.key, cursor.uuid}));
}

std::string encode_cursor(const AskBookThreadCursor& cursor) {
  return encode_cursor_array(
      json::array({cursor.scope, cursor.updated_at, cursor.created_at, cursor.uuid}));
}

std::string encode_cursor(const AskBookMessageCursor& cursor) {
  // An absent thread still takes its place as null, which keeps the array at the four elements its
  // decoder demands.
  json thread = cursor.thread_uuid ? json(*cursor.thread_uuid) : json(nullptr);
  return encode_cursor_array(
      json::array({std::move(thread), cursor.sort_order, cursor.created_at, cursor.message_uuid}));
}

Result<ReadingHistoryCursor> decode_reading_history_cursor(std::string_view text) {
  const json array = BQ_TRY(decode_array_of(text, 2));
  ReadingHistoryCursor cursor;
  cursor.key = BQ_TRY(integer_at(array, 0));
  cursor.uuid = BQ_TRY(text_at(array, 1));
  return cursor;
}

Result<AskBookThreadCursor> decode_ask_book_thread_cursor(std::string_view text) {
  const json array = BQ_TRY(decode_array_of(text, 4));
  AskBookThreadCursor cursor;
  cursor.scope = BQ_TRY(text_at(array, 0));
  cursor.updated_at = BQ_TRY(integer_at(array, 1));
  cursor.created_at = BQ_TRY(integer_at(array, 2));
  cursor.uuid = BQ_TRY(text_at(array, 3));
  return cursor;
}

Result<AskBookMessageCursor> decode_ask_book_message_cursor(std::string_view text) {
  const json array = BQ_TRY(decode_array_of(text, 4));
  AskBookMessageCursor cursor;
  cursor.thread_uuid = BQ_TRY(optional_text_at(array, 0));
  cursor.sort_order = BQ_TRY(integer_at(array, 1));
  cursor.created_at = BQ_TRY(integer_at(array, 2));
  cursor.message_uuid = BQ_TRY(text_at(array, 3));
  return cursor;
}

std::string encode_reading_history_cursor(const LibraryBook& book) {
  const auto& stats = book.stats;
  // The finish time wins even over a later read: finished at 500 and last read at 900 gives 500.
  // With neither time the key is 0.
  const int64_t key = stats.finished_at ? *stats.finished_at : stats.last_read_at.value_or(0);
  return encode_cursor(ReadingHistoryCursor{key, book.uuid});
}

}  // namespace bq::db
