// The keyset cursors of the reading-history list and of the ask-book thread
// and message lists. Each is the cursor array of the last row of a page, its
// elements in the order of the keyset columns of the query that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/rows/books/library_book.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::library::queries {

// [COALESCE(finished_at, last_read_at, 0), uuid].
struct ReadingHistoryCursor {
  int64_t key = 0;
  std::string uuid;
};
BQ_JSON_RECORD(ReadingHistoryCursor, "ReadingHistoryCursor",
               field("key", &ReadingHistoryCursor::key), field("uuid", &ReadingHistoryCursor::uuid))

// [scope, updated_at, created_at, uuid].
struct AskBookThreadCursor {
  std::string scope;
  int64_t updated_at = 0;
  int64_t created_at = 0;
  std::string uuid;
};
BQ_JSON_RECORD(AskBookThreadCursor, "AskBookThreadCursor",
               field("scope", &AskBookThreadCursor::scope),
               field("updated_at", &AskBookThreadCursor::updated_at),
               field("created_at", &AskBookThreadCursor::created_at),
               field("uuid", &AskBookThreadCursor::uuid))

// [thread uuid or null, sort_order, created_at, message_uuid].
struct AskBookMessageCursor {
  std::optional<std::string> thread_uuid;
  int64_t sort_order = 0;
  int64_t created_at = 0;
  std::string message_uuid;
};
// The thread is written as null when absent, and must be given (null or a
// text) when read: the array form has no optional elements.
BQ_JSON_RECORD(AskBookMessageCursor, "AskBookMessageCursor",
               field("thread_uuid", &AskBookMessageCursor::thread_uuid, null_when_absent),
               field("sort_order", &AskBookMessageCursor::sort_order),
               field("created_at", &AskBookMessageCursor::created_at),
               field("message_uuid", &AskBookMessageCursor::message_uuid))

inline bool operator==(const ReadingHistoryCursor& a, const ReadingHistoryCursor& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const AskBookThreadCursor& a, const AskBookThreadCursor& b) {
  return ::bq::json::equal(a, b);
}
inline bool operator==(const AskBookMessageCursor& a, const AskBookMessageCursor& b) {
  return ::bq::json::equal(a, b);
}

std::string encode_cursor(const ReadingHistoryCursor& cursor);
std::string encode_cursor(const AskBookThreadCursor& cursor);
std::string encode_cursor(const AskBookMessageCursor& cursor);

// Malformed text (bad base64url, bad JSON, not an array, wrong element count
// or types) fails with the decoder's or the record reader's message; callers replace it with the
// error text of their list.
Result<ReadingHistoryCursor> decode_reading_history_cursor(std::string_view text);
Result<AskBookThreadCursor> decode_ask_book_thread_cursor(std::string_view text);
Result<AskBookMessageCursor> decode_ask_book_message_cursor(std::string_view text);

// The key is `stats.finished_at`, else `stats.last_read_at`, else 0.
std::string encode_reading_history_cursor(const db::LibraryBook& book);

// For any thread record with `updated_at`, `created_at` and `uuid`.
template <class Thread>
std::string encode_ask_book_thread_cursor(std::string_view scope, const Thread& thread) {
  return encode_cursor(
      AskBookThreadCursor{std::string(scope), thread.updated_at, thread.created_at, thread.uuid});
}

// For any message record with `sort_order`, `created_at` and `message_uuid`.
template <class Message>
std::string encode_ask_book_message_cursor(const std::optional<std::string>& thread_uuid,
                                           const Message& message) {
  return encode_cursor(AskBookMessageCursor{thread_uuid, message.sort_order, message.created_at,
                                            message.message_uuid});
}

}  // namespace bq::library::queries
