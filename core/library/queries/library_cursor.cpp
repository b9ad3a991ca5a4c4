#include "core/library/queries/library_cursor.h"

#include "core/library/queries/cursor_codec.h"

namespace bq::library::queries {

namespace {

// Cursors travel in the array form of their record only.
template <class Cursor>
std::string encode_record(const Cursor& cursor) {
  return base64url_encode(json::write_array(cursor));
}

template <class Cursor>
Result<Cursor> decode_record(std::string_view text) {
  const nlohmann::json array = BQ_TRY(decode_cursor_array(text));
  return json::read_value<Cursor>(array);
}

}  // namespace

std::string encode_cursor(const ReadingHistoryCursor& cursor) { return encode_record(cursor); }
std::string encode_cursor(const AskBookThreadCursor& cursor) { return encode_record(cursor); }
std::string encode_cursor(const AskBookMessageCursor& cursor) { return encode_record(cursor); }

Result<ReadingHistoryCursor> decode_reading_history_cursor(std::string_view text) {
  return decode_record<ReadingHistoryCursor>(text);
}

Result<AskBookThreadCursor> decode_ask_book_thread_cursor(std::string_view text) {
  return decode_record<AskBookThreadCursor>(text);
}

Result<AskBookMessageCursor> decode_ask_book_message_cursor(std::string_view text) {
  return decode_record<AskBookMessageCursor>(text);
}

std::string encode_reading_history_cursor(const db::LibraryBook& book) {
  const auto& stats = book.stats;
  const int64_t key = stats.finished_at ? *stats.finished_at : stats.last_read_at.value_or(0);
  return encode_cursor(ReadingHistoryCursor{key, book.uuid});
}

}  // namespace bq::library::queries
