/*
 * Checks the order of the reading timeline, its paging and its cursors. Tests give books a last
 * read time with add_read and, where needed, a finish time with finish(), then compare the uuids
 * of the pages. Some cursors are also decoded, to see which moment they carry.
 */
#include "core/library/queries/reading_timeline_page.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/library/queries/cursor_codec.h"
#include "core/library/queries/library_cursor.h"
#include "core/library/queries/queries_test_support.h"

namespace bq::library::queries {
namespace {

using test_support::uuids;

class ReadingTimelinePageTest : public test_support::QueriesTest {
 protected:
  Result<LibraryBookPage> page(std::optional<std::string> cursor = std::nullopt) {
    return get_reading_timeline_page(conn_, cursor);
  }
  // An UPDATE only, so the book needs its statistics row first: call add_read before this.
  void finish(std::string_view uuid, int64_t at) {
    exec(fmt::format("UPDATE book_stats SET finished_at = {} WHERE book_uuid = '{}'", at, uuid));
  }
};

// The moments are 500 for "read", 300 for the two ties and 100 for the finished book, whose later
// reading at 900 does not count. "tie-b" is added before "tie-a", so their order must come from
// the uuid and not from insertion.
TEST_F(ReadingTimelinePageTest, OrdersByFinishedElseLastReadAndSkipsUnread) {
  add_book("finished-early", "A", 1);
  add_read("finished-early", 900);  // read again later, yet placed by finished_at
  finish("finished-early", 100);
  add_book("read", "B", 2);
  add_read("read", 500);
  add_book("tie-b", "C", 3);
  add_read("tie-b", 300);
  add_book("tie-a", "D", 4);
  add_read("tie-a", 300);
  add_book("never", "E", 5);
  add_book("stats-only", "F", 6);
  // A statistics row with neither a read nor a finish time has no moment and must stay out, just
  // like a book without such a row.
  exec("INSERT INTO book_stats(book_uuid, updated_at) VALUES('stats-only', 1)");

  auto result = page();
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(uuids(*result), (std::vector<std::string>{"read", "tie-a", "tie-b", "finished-early"}));
  EXPECT_FALSE(result->has_more);
  EXPECT_FALSE(result->next_cursor);
  EXPECT_EQ(result->projection_revision, "reading-timeline-v1");
  EXPECT_EQ(result->effective_block_size, 50u);
  EXPECT_EQ(result->lookahead_block_count, 1u);
}

TEST_F(ReadingTimelinePageTest, PagesEqualMomentsByUuidWithoutLossAndSurvivesNewReads) {
  // 51 books share one moment, so the keyset has to continue by uuid.
  for (int i = 0; i < 51; ++i) {
    const std::string uuid = fmt::format("b{:02}", i);
    add_book(uuid, "T", i);
    add_read(uuid, 1000);
  }
  auto first = page();
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_EQ(first->items.size(), 50u);
  EXPECT_EQ(first->items.front().uuid, "b00");
  EXPECT_EQ(first->items.back().uuid, "b49");
  ASSERT_TRUE(first->has_more);
  ASSERT_TRUE(first->next_cursor);
  auto cursor = decode_reading_history_cursor(*first->next_cursor);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->key, 1000);
  EXPECT_EQ(cursor->uuid, "b49");

  // A book read after the first page shows only on a fresh first page.
  add_book("later", "T", 99);
  add_read("later", 5000);
  // The new book's moment, 5000, lies before the cursor's 1000 in this descending order, so the
  // second page is the same as if it had not been read.
  auto second = page(first->next_cursor);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(uuids(*second), (std::vector<std::string>{"b50"}));
  EXPECT_FALSE(second->has_more);
  EXPECT_FALSE(second->next_cursor);
  auto fresh = page();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->items.front().uuid, "later");
}

TEST_F(ReadingTimelinePageTest, CursorOfAFinishedBookCarriesFinishedAt) {
  for (int i = 0; i < 51; ++i) {
    const std::string uuid = fmt::format("b{:02}", i);
    add_book(uuid, "T", i);
    add_read(uuid, 10 + i);
  }
  // b01 (last read at 11) finished at 10 ties with b00 and ends the first
  // page; its cursor must carry 10, or b00 and b01 would come back again.
  finish("b01", 10);
  // Read at 60, b50 would lead the timeline; finished at 1 it comes last. The first page is then
  // b49 down to b02, 48 books, followed by b00 and b01 at 10.
  finish("b50", 1);
  auto first = page();
  ASSERT_TRUE(first && first->next_cursor);
  EXPECT_EQ(first->items.back().uuid, "b01");
  auto cursor = decode_reading_history_cursor(*first->next_cursor);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->key, 10);
  auto second = page(first->next_cursor);
  ASSERT_TRUE(second);
  EXPECT_EQ(uuids(*second), (std::vector<std::string>{"b50"}));
}

// Text that is present but does not decode must give an error, not fall back to the first page.
// Several cases are properly encoded and fail on their content: one element, three elements, or a
// first element that is not a number.
TEST_F(ReadingTimelinePageTest, MalformedCursorFailsWithTheDecoderError) {
  for (const std::string& text : {
           std::string(""),
           std::string("***"),
           std::string("WzEsImEiXQ=="),  // padded
           base64url_encode("{\"key\":1,\"uuid\":\"a\"}x"),
           base64url_encode("[1]"),
           base64url_encode("[\"a\",\"b\"]"),
           base64url_encode("[1,\"a\",2]"),
       }) {
    auto result = page(text);
    ASSERT_FALSE(result) << text;
    EXPECT_FALSE(result.error().display().empty()) << text;
  }
  // The counterpart: a well-formed cursor on an empty library succeeds with no items. The book it
  // names need not exist, since it only marks a place in the order.
  auto ok = page(base64url_encode("[1,\"a\"]"));
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_TRUE(ok->items.empty());
}

}  // namespace
}  // namespace bq::library::queries
