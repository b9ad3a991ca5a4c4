// Keyset pages of ask-book threads (50 a page, newest activity first) and of
// one thread's messages (30 a page, newest page first, each page oldest
// first). A cursor is base64url without padding of the compact JSON array
// of the last row's sort key, led by the filter it was made for, so that a
// cursor never continues another list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/library/ask_book/ask_book_store.h"

namespace bq::library::ask_book {

inline constexpr size_t kThreadPageSize = 50;
inline constexpr size_t kMessagePageSize = 30;

// In page items `anchor_payload_json` is absent and `context_json` is "{}".
struct AskBookThreadsPage {
  std::vector<AskBookThread> items;
  std::optional<std::string> next_cursor;
  bool has_more = false;
};
BQ_JSON_RECORD(AskBookThreadsPage, "AskBookThreadsPage", field("items", &AskBookThreadsPage::items),
               field("next_cursor", &AskBookThreadsPage::next_cursor, null_when_absent),
               field("has_more", &AskBookThreadsPage::has_more))

struct AskBookMessagesPage {
  AskBookThreadDetail detail;
  std::optional<std::string> next_cursor;
  bool has_more = false;
};

struct AskBookMessagesPageView {
  AskBookThreadDetailView detail;
  std::optional<std::string> next_cursor;
  bool has_more = false;
};
BQ_JSON_RECORD(AskBookMessagesPageView, "AskBookMessagesPage",
               field("detail", &AskBookMessagesPageView::detail),
               field("next_cursor", &AskBookMessagesPageView::next_cursor, null_when_absent),
               field("has_more", &AskBookMessagesPageView::has_more))

// [book or null, updated_at, created_at, uuid].
struct AskBookThreadPageCursor {
  std::optional<std::string> book_uuid;
  int64_t updated_at = 0;
  int64_t created_at = 0;
  std::string uuid;
};
BQ_JSON_RECORD(AskBookThreadPageCursor, "AskBookThreadPageCursor",
               field("book_uuid", &AskBookThreadPageCursor::book_uuid, null_when_absent),
               field("updated_at", &AskBookThreadPageCursor::updated_at),
               field("created_at", &AskBookThreadPageCursor::created_at),
               field("uuid", &AskBookThreadPageCursor::uuid))

// [thread uuid, sort_order, created_at, message_uuid].
struct AskBookMessagePageCursor {
  std::string thread_uuid;
  int64_t sort_order = 0;
  int64_t created_at = 0;
  std::string message_uuid;
};
BQ_JSON_RECORD(AskBookMessagePageCursor, "AskBookMessagePageCursor",
               field("thread_uuid", &AskBookMessagePageCursor::thread_uuid),
               field("sort_order", &AskBookMessagePageCursor::sort_order),
               field("created_at", &AskBookMessagePageCursor::created_at),
               field("message_uuid", &AskBookMessagePageCursor::message_uuid))

std::string encode_ask_book_thread_cursor(const std::optional<std::string>& book_uuid,
                                          const AskBookThread& thread);
std::string encode_ask_book_message_cursor(std::string_view thread_uuid,
                                           const AskBookMessage& message);
Result<AskBookThreadPageCursor> decode_ask_book_thread_page_cursor(std::string_view text);
Result<AskBookMessagePageCursor> decode_ask_book_message_page_cursor(std::string_view text);

// One statement, no transaction. Fails with "thread cursor does not match
// query" for a cursor of another book filter.
Result<AskBookThreadsPage> ask_book_page_threads(db::Connection& conn,
                                                 const std::optional<std::string>& book_uuid,
                                                 const std::optional<std::string>& cursor);
// The thread and its page read in one deferred transaction, every message as
// its full row. Fails with "message cursor does not match thread" before
// touching the database.
Result<AskBookMessagesPage> ask_book_page_messages(db::Connection& conn,
                                                   std::string_view thread_uuid,
                                                   const std::optional<std::string>& cursor);

}  // namespace bq::library::ask_book
