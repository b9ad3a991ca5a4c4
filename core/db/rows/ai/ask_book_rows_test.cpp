/*
 * Runs the thread and message row functions on a test library with two live threads and one
 * deleted thread, then checks the stored rows with plain SQL. Messages go in through one helper,
 * and a text snapshot of the message table shows whether a call changed anything. The cases cover
 * sort orders, refused rewrites, stamps that must grow, the reset of a thread's sync state and the
 * column order of a thread.
 */
#include "core/db/rows/ai/ask_book_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::LibraryTest;

class AskBookRowsTest : public LibraryTest {
 protected:
  // The base set-up comes first because the insert needs its open database. 't1' and 't2' are
  // live, and 'dead' carries a `deleted_at` of 1.
  void SetUp() override {
    LibraryTest::SetUp();
    exec(
        "INSERT INTO ask_book_threads (uuid, summary, context_json, created_at, updated_at, "
        "deleted_at) VALUES ('t1', '', '{}', 1, 1, NULL), ('t2', '', '{}', 1, 1, NULL), "
        "('dead', '', '{}', 1, 1, 1)");
  }

  // Only the thread, uuid, content and time vary between tests. The output revision is 2 because
  // the field defaults to 0, so a value lost on the way to the table would show.
  Result<std::string> write(std::string_view thread, std::optional<std::string> uuid,
                            std::string content, int64_t now) {
    NewAskBookMessage m;
    m.message_uuid = std::move(uuid);
    m.role = "user";
    m.content = std::move(content);
    m.payload_json = "{}";
    m.generation_output_revision = 2;
    return insert_ask_book_message_row(conn_, thread, m, now);
  }

  // One entry per message as uuid:thread:content:sort_order:updated_at:deleted_at, in uuid order.
  // A live message needs the '-' because `||` with NULL gives NULL and group_concat skips NULLs,
  // which would drop the row from the snapshot. An empty table gives NULL, read here as "".
  std::string rows() {
    return text(
               "SELECT group_concat(message_uuid || ':' || thread_uuid || ':' || content || ':' "
               "|| sort_order || ':' || updated_at || ':' || COALESCE(deleted_at, '-'), ';') "
               "FROM (SELECT * FROM ask_book_messages ORDER BY message_uuid)")
        .value_or("");
  }
};

// Messages m0 to m4 take the orders 0 to 4 and keep them after their soft delete, so the next
// message must get 5 although the thread then has no live message.
TEST_F(AskBookRowsTest, SortOrdersAreNeverReused) {
  for (int i = 0; i < 5; ++i) {
    auto uuid = write("t1", fmt::format("m{}", i), "q", 10);
    ASSERT_TRUE(uuid) << uuid.error().chain();
  }
  EXPECT_EQ(integer("SELECT sort_order FROM ask_book_messages WHERE message_uuid = 'm0'"), 0);
  auto removed = soft_delete_thread_messages(conn_, "t1", 20);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4"}));
  auto fresh = write("t1", std::nullopt, "again", 30);
  ASSERT_TRUE(fresh);
  // The hyphenated text form of a uuid: 32 hex digits and 4 hyphens.
  EXPECT_EQ(fresh->size(), 36u);
  auto listed = list_ask_book_message_rows(conn_, "t1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].sort_order, 5);
  EXPECT_EQ((*listed)[0].generation_output_revision, 2);
  EXPECT_EQ((*listed)[0].created_at, 30);
}

// A deleted message is never revived and no message lands on a deleted thread.
TEST_F(AskBookRowsTest, RewritesOnlyLiveMessagesOfLiveThreads) {
  ASSERT_TRUE(write("t1", "a", "first", 10));
  ASSERT_TRUE(write("t1", "b", "second", 10));
  exec("UPDATE ask_book_messages SET deleted_at = 11, updated_at = 11 WHERE message_uuid = 'b'");

  // A live message is rewritten and moves after every other message.
  ASSERT_TRUE(write("t1", "a", "edited", 12));
  // 'a' had 0 and the deleted 'b' still holds 1, so the rewrite moves 'a' to 2. Its creation time
  // stays at 10.
  EXPECT_EQ(integer("SELECT sort_order FROM ask_book_messages WHERE message_uuid = 'a'"), 2);
  EXPECT_EQ(integer("SELECT created_at FROM ask_book_messages WHERE message_uuid = 'a'"), 10);

  // Taken after the set-up writes, so the comparison below covers just the five calls of the
  // table.
  const std::string before = rows();
  struct Case {
    std::string thread;
    std::string uuid;
    bool ok;
  };
  const Case cases[] = {
      {"t1", "b", true},     // deleted message: untouched, its uuid returned
      {"t2", "b", true},     // not even moved to another thread
      {"dead", "a", false},  // deleted thread: refused before any write
      {"dead", "new", false}, {"missing", "new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread + "/" + c.uuid);
    // The content "x" and the time 50 occur in no stored row, so any write by these calls would
    // change the snapshot.
    auto uuid = write(c.thread, c.uuid, "x", 50);
    ASSERT_EQ(static_cast<bool>(uuid), c.ok);
    if (uuid) {
      EXPECT_EQ(*uuid, c.uuid);
    } else {
      EXPECT_EQ(uuid.error().code, kQueryReturnedNoRowsCode);
    }
  }
  EXPECT_EQ(rows(), before);
  // The row of 'b' is still in the table, but a soft-deleted message reads as absent, not as an
  // error.
  EXPECT_EQ(get_ask_book_message_row(conn_, "b").value(), std::nullopt);
  auto a = get_ask_book_message_row(conn_, "a");
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->content, "edited");
}

TEST_F(AskBookRowsTest, SoftDeleteOnBehalfOfTheThreadAlwaysGrowsTheStamp) {
  ASSERT_TRUE(write("t1", "ahead", "q", 900));
  ASSERT_TRUE(write("t1", "behind", "q", 10));
  auto removed = soft_delete_thread_messages(conn_, "t1", 100);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<std::string>{"ahead", "behind"}));
  // Each message is stamped against its own time: 900 is later than the given 100 and becomes 901,
  // while 10 is earlier and becomes 100. `deleted_at` takes the same value as `updated_at`.
  EXPECT_EQ(rows(), "ahead:t1:q:0:901:901;behind:t1:q:1:100:100");
  EXPECT_EQ(text("SELECT group_concat(sync_status) FROM ask_book_messages"), "pending,pending");

  // A thread without live messages: nothing to return, nothing changes.
  EXPECT_TRUE(soft_delete_thread_messages(conn_, "t1", 200).value().empty());
  EXPECT_EQ(rows(), "ahead:t1:q:0:901:901;behind:t1:q:1:100:100");
}

TEST_F(AskBookRowsTest, TouchSetsTheTimeOnLiveThreadsOnly) {
  // Every sync column starts away from its reset value, so the check below can tell that the touch
  // cleared it.
  exec(
      "UPDATE ask_book_threads SET sync_status = 'failed', last_sync_error = 'e', "
      "sync_attempt_count = 2, next_sync_attempt_at = 5");
  ASSERT_TRUE(touch_ask_book_thread(conn_, "t1", 77));
  // A deleted or missing thread matches no row, and that counts as success. Callers that need the
  // thread to exist must ask ensure_ask_book_thread_exists.
  ASSERT_TRUE(touch_ask_book_thread(conn_, "dead", 77));
  ASSERT_TRUE(touch_ask_book_thread(conn_, "missing", 77));
  // The expected text is the joined columns: 77, pending, no error, 0 attempts, no next attempt.
  EXPECT_EQ(text("SELECT updated_at || sync_status || COALESCE(last_sync_error, '-') || "
                 "sync_attempt_count || COALESCE(next_sync_attempt_at, '-') "
                 "FROM ask_book_threads WHERE uuid = 't1'"),
            "77pending-0-");
  EXPECT_EQ(integer("SELECT updated_at FROM ask_book_threads WHERE uuid = 'dead'"), 1);
  EXPECT_TRUE(ensure_ask_book_thread_exists(conn_, "t1"));
  EXPECT_FALSE(ensure_ask_book_thread_exists(conn_, "dead"));
}

TEST_F(AskBookRowsTest, ThreadRowMappingReadsNineColumns) {
  exec(
      "UPDATE ask_book_threads SET title = 'T', related_book_uuid = 'b', "
      "anchor_payload_json = '{\"a\":1}' WHERE uuid = 't1'");
  // Selecting through the shared column list checks that its order agrees with the reader, which
  // goes by position.
  auto stmt = conn_.prepare(
      fmt::format("SELECT {} FROM ask_book_threads WHERE uuid = 't1'", kAskBookThreadColumns));
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  auto thread = ask_book_thread_from_row(*stmt);
  ASSERT_TRUE(thread);
  EXPECT_EQ(*thread, (AskBookThread{"t1", "T", "", "b", "{\"a\":1}", "{}", 1, 1, std::nullopt}));
}

}  // namespace
}  // namespace bq::db
