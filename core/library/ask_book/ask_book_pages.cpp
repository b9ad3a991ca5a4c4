/*
 * Pages through threads and messages by continuing after the sort key of a known row instead of
 * skipping a number of rows, so rows added at the newer end do not shift later pages. Both queries
 * first check that the cursor was made for the same book or thread. They then ask for one row more
 * than a page holds; that row is dropped and only shows that more follow. The next cursor comes
 * from the oldest row kept, which is the last thread but, after the messages are reversed, the
 * first message.
 */
#include "core/library/ask_book/ask_book_pages.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/db/rows/ai/ask_book_rows.h"
#include "core/library/queries/library_cursor.h"

namespace bq::library::ask_book {

using queries::decode_cursor;
using queries::encode_cursor;

// book_uuid is the filter of the query, not the thread's own book: the next call compares it with
// its filter.
std::string encode_ask_book_thread_cursor(const std::optional<std::string>& book_uuid,
                                          const AskBookThread& thread) {
  return encode_cursor(
      AskBookThreadPageCursor{book_uuid, thread.updated_at, thread.created_at, thread.uuid});
}

std::string encode_ask_book_message_cursor(std::string_view thread_uuid,
                                           const AskBookMessage& message) {
  return encode_cursor(AskBookMessagePageCursor{std::string(thread_uuid), message.sort_order,
                                                message.created_at, message.message_uuid});
}

Result<AskBookThreadPageCursor> decode_ask_book_thread_page_cursor(std::string_view text) {
  return decode_cursor<AskBookThreadPageCursor>(text);
}

Result<AskBookMessagePageCursor> decode_ask_book_message_page_cursor(std::string_view text) {
  return decode_cursor<AskBookMessagePageCursor>(text);
}

Result<AskBookThreadsPage> ask_book_page_threads(db::Connection& conn,
                                                 const std::optional<std::string>& book_uuid,
                                                 const std::optional<std::string>& cursor) {
  std::optional<AskBookThreadPageCursor> after;
  if (cursor) {
    after = BQ_TRY(decode_ask_book_thread_page_cursor(*cursor));
    // An absent filter differs from each given one, the empty string included, so a cursor of the
    // unfiltered list cannot continue a book's list.
    if (after->book_uuid != book_uuid) return fail("thread cursor does not match query");
  }
  std::string where = "deleted_at IS NULL";
  if (book_uuid) where += " AND related_book_uuid = ?1";
  // Compares the three columns from left to right, matching the descending order below. After (9,
  // 7, 't5') the row (9, 7, 't4') follows, while (9, 8, 't1') belongs to an earlier page.
  if (after) where += " AND (updated_at, created_at, uuid) < (?2, ?3, ?4)";
  // NULL and '{}' stand where the anchor and context columns would be, so the remaining columns
  // keep their positions for the row reader.
  auto stmt = BQ_TRY(conn.prepare_cached(fmt::format(
      "SELECT uuid, title, summary, related_book_uuid, NULL, '{{}}', created_at, updated_at, "
      "deleted_at FROM ask_book_threads WHERE {} "
      "ORDER BY updated_at DESC, created_at DESC, uuid DESC LIMIT {}",
      where, kThreadPageSize + 1)));
  // Bound only when the condition is in the text. The explicit numbers keep ?2 to ?4 in place even
  // when ?1 is missing.
  if (book_uuid) stmt.bind(1, *book_uuid);
  if (after) {
    stmt.bind(2, after->updated_at);
    stmt.bind(3, after->created_at);
    stmt.bind(4, after->uuid);
  }
  AskBookThreadsPage page;
  while (BQ_TRY(stmt.step())) page.items.push_back(BQ_TRY(db::ask_book_thread_from_row(stmt)));
  // 51 rows mean another page; exactly 50 end the list without a cursor. The cursor is made after
  // the resize, so the dropped row leads the next page.
  if (page.items.size() > kThreadPageSize) {
    page.items.resize(kThreadPageSize);
    page.has_more = true;
    page.next_cursor = encode_ask_book_thread_cursor(book_uuid, page.items.back());
  }
  return page;
}

namespace {

// Makes several reads that must agree with each other, so the caller holds a transaction around
// it.
Result<AskBookMessagesPage> read_message_page(
    db::Connection& conn, std::string_view thread_uuid,
    const std::optional<AskBookMessagePageCursor>& after) {
  auto thread = BQ_TRY(ask_book_get_live_thread(conn, thread_uuid));
  if (!thread) return fail(std::string(kThreadNotFound));
  std::string where = "thread_uuid = ?1 AND deleted_at IS NULL";
  if (after) where += " AND (sort_order, created_at, message_uuid) < (?2, ?3, ?4)";
  auto stmt = BQ_TRY(conn.prepare_cached(
      fmt::format("SELECT message_uuid FROM ask_book_messages WHERE {} "
                  "ORDER BY sort_order DESC, created_at DESC, message_uuid DESC LIMIT {}",
                  where, kMessagePageSize + 1)));
  stmt.bind(1, thread_uuid);
  if (after) {
    stmt.bind(2, after->sort_order);
    stmt.bind(3, after->created_at);
    stmt.bind(4, after->message_uuid);
  }
  std::vector<std::string> uuids;
  while (BQ_TRY(stmt.step())) uuids.push_back(BQ_TRY(stmt.text(0)));
  AskBookMessagesPage page;
  // Must be read before the resize, which would hide the surplus row.
  const bool more = uuids.size() > kMessagePageSize;
  if (more) uuids.resize(kMessagePageSize);
  // Comes after the cut: the surplus is the oldest row and stands last only while the list is
  // newest first.
  std::reverse(uuids.begin(), uuids.end());
  for (const auto& uuid : uuids) {
    auto row = BQ_TRY(db::get_ask_book_message_row(conn, uuid));
    if (row) page.detail.messages.push_back(std::move(*row));
  }
  page.detail.thread = std::move(*thread);
  // Rows that were not found are left out above, so the page can be empty here, and front() needs
  // an element.
  if (more && !page.detail.messages.empty()) {
    page.has_more = true;
    page.next_cursor = encode_ask_book_message_cursor(thread_uuid, page.detail.messages.front());
  }
  return page;
}

}  // namespace

Result<AskBookMessagesPage> ask_book_page_messages(db::Connection& conn,
                                                   std::string_view thread_uuid,
                                                   const std::optional<std::string>& cursor) {
  std::optional<AskBookMessagePageCursor> after;
  if (cursor) {
    after = BQ_TRY(decode_ask_book_message_page_cursor(*cursor));
    if (after->thread_uuid != thread_uuid) return fail("message cursor does not match thread");
  }
  // A deferred transaction takes no lock until its first read; from then on the thread, the uuid
  // list and the message rows come from one state of the database.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kDeferred));
  auto page = BQ_TRY(read_message_page(conn, thread_uuid, after));
  BQ_CHECK(tx.commit());
  return page;
}

}  // namespace bq::library::ask_book
