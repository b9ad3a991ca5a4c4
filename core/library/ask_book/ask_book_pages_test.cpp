/*
 * Tests the cursor format on its own, then the two page functions against tables filled with plain
 * SQL. The long walks pass each next_cursor back in until none comes, collect what they saw and
 * compare it with the full expected order, which exposes gaps, repeats and misplaced rows. The
 * boundary tests use equal times, so that only the uuid separates rows, and place the row count
 * exactly at a page size and one above it.
 */
#include "core/library/ask_book/ask_book_pages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "core/library/queries/cursor_codec.h"
#include "core/library/queries/queries_test_support.h"

namespace bq::library::ask_book {
namespace {

class AskBookPagesTest : public queries::test_support::QueriesTest {
 protected:
  // Threads t0000.. with the given times; bulk inserted in one statement.
  void add_threads(int n, std::string_view book, bool same_times) {
    // The recursive query counts from 0 to n - 1, and n must be at least 1 because row 0 is
    // produced regardless. Zero padding makes uuid order equal number order. Without same_times
    // the pair of times repeats after 13 * 97 = 1261 rows, so a large set also contains full ties.
    // The anchor and context are filled so that a test can see the pages leave them out.
    exec(fmt::format(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {}) "
        "INSERT INTO ask_book_threads (uuid, summary, related_book_uuid, anchor_payload_json, "
        "context_json, created_at, updated_at) SELECT printf('t%05d', i), '', '{}', '{{\"a\":1}}', "
        "'{{\"c\":1}}', {}, {} FROM k",
        n - 1, book, same_times ? "7" : "i % 13", same_times ? "9" : "i % 97"));
  }
  void add_messages(std::string_view thread, int n, bool same_times) {
    // Without same_times three neighbours share a sort_order, as rows 3, 4 and 5 share 1, and
    // created_at separates them. With it both keys are equal and the uuid decides.
    exec(fmt::format(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < {}) "
        "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, sort_order, "
        "created_at, updated_at) SELECT printf('m%05d', i), '{}', 'user', 'c', {}, {}, 1 FROM k",
        n - 1, thread, same_times ? "3" : "i / 3", same_times ? "5" : "i"));
  }
};

// Encodes handwritten JSON, so expected and malformed cursors do not depend on the encoder under
// test.
std::string cursor_of(std::string_view json) { return queries::base64url_encode(json); }

TEST(AskBookCursors, AreCompactArraysThatRoundTrip) {
  AskBookThread thread;
  thread.updated_at = -5;
  thread.created_at = 7;
  thread.uuid = "t\"1";
  EXPECT_EQ(encode_ask_book_thread_cursor(std::nullopt, thread),
            cursor_of(R"([null,-5,7,"t\"1"])"));
  EXPECT_EQ(encode_ask_book_thread_cursor("b1", thread), cursor_of(R"(["b1",-5,7,"t\"1"])"));
  AskBookMessage message;
  message.sort_order = 3;
  message.created_at = 1700000000;
  message.message_uuid = "m1";
  EXPECT_EQ(encode_ask_book_message_cursor("th", message),
            cursor_of(R"(["th",3,1700000000,"m1"])"));

  // The extreme values show that times stay integers on the way; a double cannot hold INT64_MAX
  // exactly.
  thread.updated_at = INT64_MIN;
  thread.created_at = INT64_MAX;
  thread.uuid = "t \xe4\xb9\xa6 \n";
  for (const std::optional<std::string>& book :
       {std::optional<std::string>(), std::optional<std::string>("b \xe4\xb9\xa6")}) {
    auto decoded = decode_ask_book_thread_page_cursor(encode_ask_book_thread_cursor(book, thread));
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(decoded->book_uuid, book);
    EXPECT_EQ(decoded->updated_at, INT64_MIN);
    EXPECT_EQ(decoded->created_at, INT64_MAX);
    EXPECT_EQ(decoded->uuid, thread.uuid);
  }
  auto decoded = decode_ask_book_message_page_cursor(encode_ask_book_message_cursor("th", message));
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->thread_uuid, "th");
  EXPECT_EQ(decoded->sort_order, 3);
  EXPECT_EQ(decoded->created_at, 1700000000);
  EXPECT_EQ(decoded->message_uuid, "m1");
}

TEST(AskBookCursors, MalformedCursorsAreRefused) {
  // In turn: a null uuid, a number as the book, one element too few, and an object with the right
  // names where an array is required.
  for (const char* json : {R"([null,1,2,null])", R"([7,1,2,"t"])", R"([null,1,2])",
                           R"({"book_uuid":null,"updated_at":1,"created_at":2,"uuid":"t"})"}) {
    EXPECT_FALSE(decode_ask_book_thread_page_cursor(cursor_of(json))) << json;
  }
  // A message cursor always names its thread.
  for (const char* json :
       {R"([null,1,2,"m"])", R"(["th",1,2,null])", R"([7,1,2,"m"])", R"(["th",1.5,2,"m"])"}) {
    // Besides the null thread, these hold a null message uuid, a number as the thread, and a
    // fractional sort_order.
    EXPECT_FALSE(decode_ask_book_message_page_cursor(cursor_of(json))) << json;
  }
}

TEST_F(AskBookPagesTest, TenThousandThreadsPageThroughOnceInOrder) {
  add_threads(10000, "b1", false);
  // The tuple has the columns in sort order, so comparing tuples is comparing places in the list.
  std::vector<std::tuple<int64_t, int64_t, std::string>> seen;
  std::optional<std::string> cursor;
  const std::optional<std::string> book = "b1";
  int pages = 0;
  do {
    auto page = ask_book_page_threads(conn_, book, cursor);
    ASSERT_TRUE(page) << page.error().display();
    ++pages;
    for (const auto& t : page->items) {
      EXPECT_FALSE(t.anchor_payload_json);
      EXPECT_EQ(t.context_json, "{}");
      seen.emplace_back(t.updated_at, t.created_at, t.uuid);
    }
    EXPECT_EQ(page->has_more, page->next_cursor.has_value());
    cursor = page->next_cursor;
  } while (cursor);
  // 10000 / 50 is exactly 200: the last page is full, yet offers no cursor to an empty page after
  // it.
  EXPECT_EQ(pages, 200);
  ASSERT_EQ(seen.size(), 10000u);
  // Strictly falling tuples rule out repeats as well as wrong order; with the count above, each
  // row came once.
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_GT(seen[i - 1], seen[i]) << i;
}

TEST_F(AskBookPagesTest, ThreadPageBoundariesAndCursorMismatch) {
  add_threads(50, "b1", true);
  auto fifty = ask_book_page_threads(conn_, std::string("b1"), std::nullopt);
  ASSERT_TRUE(fifty);
  EXPECT_EQ(fifty->items.size(), 50u);
  EXPECT_FALSE(fifty->has_more);
  EXPECT_FALSE(fifty->next_cursor);
  // Has the same times as the 50 rows before it, so its uuid alone puts it first.
  exec(
      "INSERT INTO ask_book_threads (uuid, summary, related_book_uuid, context_json, "
      "created_at, updated_at) VALUES ('zz', '', 'b1', '{}', 7, 9)");
  auto first = ask_book_page_threads(conn_, std::string("b1"), std::nullopt);
  ASSERT_TRUE(first->has_more);
  EXPECT_EQ(first->items.front().uuid, "zz");  // equal times: uuid descending
  for (const std::optional<std::string>& other :
       {std::optional<std::string>("b2"), std::optional<std::string>()}) {
    auto r = ask_book_page_threads(conn_, other, first->next_cursor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "thread cursor does not match query");
  }
  // An empty string is a filter that matches no row here, not the absence of a filter.
  auto empty_book = ask_book_page_threads(conn_, std::string(""), std::nullopt);
  EXPECT_TRUE(empty_book->items.empty());
  const std::string three = queries::base64url_encode(R"(["b1",1,2])");
  EXPECT_FALSE(ask_book_page_threads(conn_, std::string("b1"), three));
  // The asterisk is outside the base64url alphabet, so this fails before any JSON is read.
  EXPECT_FALSE(ask_book_page_threads(conn_, std::string("b1"), std::string("***")));
}

TEST_F(AskBookPagesTest, ThousandMessagesPageBackwardsOnceInOrder) {
  exec(
      "INSERT INTO ask_book_threads (uuid, summary, context_json, created_at, updated_at) "
      "VALUES ('t1', '', '{}', 1, 1), ('t2', '', '{}', 1, 1)");
  add_messages("t1", 1000, false);
  std::vector<std::string> seen;
  std::optional<std::string> cursor;
  do {
    auto page = ask_book_page_messages(conn_, "t1", cursor);
    ASSERT_TRUE(page) << page.error().display();
    std::vector<std::string> ids;
    for (const auto& m : page->detail.messages) ids.push_back(m.message_uuid);
    // Padded uuids rise with sort_order, so sorted ids mean that the page runs from oldest to
    // newest.
    ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // Later pages are older, so each goes in front, and seen ends up oldest first across the 34
    // pages, the last holding 10.
    seen.insert(seen.begin(), ids.begin(), ids.end());
    cursor = page->next_cursor;
  } while (cursor);
  ASSERT_EQ(seen.size(), 1000u);
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], fmt::format("m{:05d}", i));
  // Reading must leave no transaction open on the connection.
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(AskBookPagesTest, MessagePageBoundariesTiesAndErrors) {
  exec(
      "INSERT INTO ask_book_threads (uuid, summary, context_json, created_at, updated_at, "
      "deleted_at) VALUES ('t1', '', '{}', 1, 1, NULL), ('t2', '', '{}', 1, 1, NULL), "
      "('dead', '', '{}', 1, 1, 5)");
  // A live thread without messages is an empty page, unlike the deleted thread below, which is an
  // error.
  auto none = ask_book_page_messages(conn_, "t2", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->detail.messages.empty());
  EXPECT_FALSE(none->has_more);
  add_messages("t1", 31, true);  // equal sort keys: split by uuid
  auto first = ask_book_page_messages(conn_, "t1", std::nullopt);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->detail.messages.size(), 30u);
  // In descending order the first 30 of 31 uuids are m00030 down to m00001; m00000 is the surplus
  // row and makes up the second page.
  EXPECT_EQ(first->detail.messages.front().message_uuid, "m00001");
  EXPECT_EQ(first->detail.messages.back().message_uuid, "m00030");
  EXPECT_TRUE(first->has_more);
  auto last = ask_book_page_messages(conn_, "t1", first->next_cursor);
  ASSERT_EQ(last->detail.messages.size(), 1u);
  EXPECT_EQ(last->detail.messages.front().message_uuid, "m00000");
  EXPECT_FALSE(last->has_more);
  EXPECT_EQ(ask_book_page_messages(conn_, "t2", first->next_cursor).error().display(),
            "message cursor does not match thread");
  EXPECT_EQ(ask_book_page_messages(conn_, "dead", std::nullopt).error().display(), kThreadNotFound);
  // An empty string still counts as a cursor and has to decode, so it does not mean the first
  // page.
  EXPECT_FALSE(ask_book_page_messages(conn_, "t1", std::string("")));
  // Cursors carry no padding, and one with an added `=` is refused rather than read leniently.
  std::string padded = *first->next_cursor + "=";
  EXPECT_FALSE(ask_book_page_messages(conn_, "t1", padded));
  // Brings the thread down to exactly one full page, which must end without a cursor.
  exec("DELETE FROM ask_book_messages WHERE message_uuid = 'm00030'");
  auto thirty = ask_book_page_messages(conn_, "t1", std::nullopt);
  EXPECT_EQ(thirty->detail.messages.size(), 30u);
  EXPECT_FALSE(thirty->has_more);
  EXPECT_FALSE(thirty->next_cursor);
}

}  // namespace
}  // namespace bq::library::ask_book
