/*
 * Runs the bookmark save, removal and listing against a test library and checks both the stored
 * rows and the change intents they leave behind. Each test starts with one book, b1, in place, and
 * unknown-book cases use the uuid "missing". A save takes its time as an argument, so its stamps
 * can be worked out exactly, while a removal takes none and stamps by the clock, so tests compare
 * it with a clock reading or by inequality.
 */
#include "core/library/books/bookmarks.h"

#include <gtest/gtest.h>

#include "core/library/books/books_test_support.h"
#include "core/utils/unix_clock.h"

namespace bq::library::books {
namespace {

class BookmarksTest : public test_support::BooksTest {
 protected:
  // The base fixture goes first, because add_book writes into the library it prepares.
  void SetUp() override {
    BooksTest::SetUp();
    add_book("b1", "One", 1);
  }
};

TEST_F(BookmarksTest, SecondSaveAtTheSameCfiKeepsTheRowAndRaisesItsTime) {
  BookBookmarkUpsert payload{" epubcfi(/6/4) ", " ch1.xhtml ", "Chapter", "text", 0.25};
  auto first = upsert_book_bookmark(conn_, "b1", payload, 100);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->cfi, "epubcfi(/6/4)");
  EXPECT_EQ(first->href, "ch1.xhtml");
  EXPECT_EQ(first->created_at, 100);

  // This CFI equals the trimmed form of the first one, so the save lands on the same row. The
  // blank href and the absent chapter label must clear the stored values: a save replaces the old
  // details and does not merge with them.
  BookBookmarkUpsert again{"epubcfi(/6/4)", "  ", std::nullopt, "new", 50.0};
  // The time passed is 100 again, equal to the stored one, so updated_at has to step to 100 + 1 =
  // 101 while created_at stays 100.
  auto second = upsert_book_bookmark(conn_, "b1", again, 100);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->uuid, first->uuid);
  EXPECT_EQ(second->created_at, 100);
  EXPECT_EQ(second->updated_at, 101);
  EXPECT_EQ(second->href, std::nullopt);
  EXPECT_EQ(second->chapter_label, std::nullopt);
  EXPECT_EQ(second->text_snapshot, "new");
  EXPECT_EQ(second->percentage, 50.0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_bookmarks"), 1);

  // Two saves leave a single intent, since both record the same entity under the same coalesce
  // key.
  auto recorded = intents();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].coalesce_key, "structured:b1");
  EXPECT_EQ(recorded[0].entity_keys, std::vector<std::string>{"bookmark:" + first->uuid});
}

TEST_F(BookmarksTest, SavingAtARemovedCfiRevivesTheRow) {
  auto saved = upsert_book_bookmark(conn_, "b1", {"cfi-a"}, 10);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(remove_book_bookmark(conn_, "b1", "cfi-a"));
  // Both saves pass 10, so the strict comparison of updated_at below holds only if the new stamp
  // is built from the stored row and not from the argument alone.
  auto revived = upsert_book_bookmark(conn_, "b1", {"cfi-a"}, 10);
  ASSERT_TRUE(revived);
  EXPECT_EQ(revived->uuid, saved->uuid);
  EXPECT_EQ(revived->created_at, 10);
  EXPECT_EQ(revived->deleted_at, std::nullopt);
  EXPECT_GT(revived->updated_at, saved->updated_at);
}

// A bookmark removed while it is stamped later than this computer's clock
// (the clock was set back) is removed just past that time, so that the
// bookmark does not come back from the account over the removal; one
// stamped earlier is removed at the clock's time.
TEST_F(BookmarksTest, ARemovalAfterTheClockWentBackStaysTheNewest) {
  // Read once before the removals, which read the clock themselves a little later. That is why the
  // second case allows a window of 60 seconds instead of an exact time.
  const int64_t clock = static_cast<int64_t>(unix_now_secs());
  const struct {
    const char* name;
    int64_t saved_at;
  } cases[] = {{"saved an hour ahead of the clock", clock + 3600}, {"saved earlier", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is really deleted between cases. Otherwise the save at 10 would revive the first
    // case's row, whose stamp is an hour ahead, and would no longer be an early one.
    exec("DELETE FROM book_bookmarks");
    auto saved = upsert_book_bookmark(conn_, "b1", {"cfi-a"}, c.saved_at);
    ASSERT_TRUE(saved) << saved.error().display();
    auto removed = remove_book_bookmark(conn_, "b1", "cfi-a");
    ASSERT_TRUE(removed && *removed);
    const int64_t deleted_at = count("SELECT deleted_at FROM book_bookmarks");
    EXPECT_EQ(count("SELECT updated_at FROM book_bookmarks"), deleted_at);
    if (c.saved_at > clock) {
      // Saved at clock + 3600, the row is ahead of the clock, so the removal takes the stored time
      // plus one, clock + 3601.
      EXPECT_EQ(deleted_at, c.saved_at + 1);
    } else {
      EXPECT_GE(deleted_at, clock);
      EXPECT_LT(deleted_at, clock + 60);
    }
  }
}

TEST_F(BookmarksTest, SaveErrorsChangeNothing) {
  struct Case {
    const char* book;
    const char* cfi;
    const char* message;
  };
  // The second case breaks both rules at once and so pins the order of the checks: the book is
  // looked up before the CFI is judged.
  const Case cases[] = {
      {"missing", "cfi", "book not found"},
      {"missing", "  ", "book not found"},
      {"b1", " \t ", "bookmark cfi is required"},
  };
  for (const auto& c : cases) {
    auto r = upsert_book_bookmark(conn_, c.book, {c.cfi}, 1);
    ASSERT_FALSE(r) << c.book;
    EXPECT_EQ(r.error().display(), c.message);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_bookmarks"), 0);
  EXPECT_TRUE(intents().empty());
  // A failed save must not leave a transaction open on the shared connection.
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(BookmarksTest, RemovalMatchesTheTrimmedCfiAndRecordsOnlyALiveBookmark) {
  auto saved = upsert_book_bookmark(conn_, "b1", {"cfi-a"}, 10);
  ASSERT_TRUE(saved);
  // Drops the intent of the save, so that the count after the removal covers the removal alone.
  exec("DELETE FROM cloud_sync_intents");

  auto removed = remove_book_bookmark(conn_, "b1", "  cfi-a ");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_bookmarks WHERE deleted_at IS NOT NULL"), 1);
  ASSERT_EQ(intents().size(), 1u);
  exec("DELETE FROM cloud_sync_intents");
  // Puts the removed row's stamps back to 1. The second removal then shows as a deleted_at above
  // 1, although it returns false and records nothing.
  exec("UPDATE book_bookmarks SET deleted_at = 1, updated_at = 1");

  auto again = remove_book_bookmark(conn_, "b1", "cfi-a");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_GT(count("SELECT deleted_at FROM book_bookmarks"), 1);
  EXPECT_TRUE(intents().empty());

  // A CFI without a row is an ordinary false, while an unknown book is an error.
  auto nothing = remove_book_bookmark(conn_, "b1", "cfi-none");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  auto unknown = remove_book_bookmark(conn_, "missing", "cfi-a");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "book not found");
}

TEST_F(BookmarksTest, ListingIsLiveOldestFirstWithUuidTies) {
  // u-c and u-b share the time 5 and are inserted in reverse, so the uuid has to decide their
  // order. u-0 is the oldest of all but removed, so it must not appear.
  exec(
      "INSERT INTO book_bookmarks(uuid, book_uuid, cfi, percentage, created_at, updated_at, "
      "deleted_at) VALUES ('u-c', 'b1', 'c', NULL, 5, 5, NULL), ('u-b', 'b1', 'b', 3, 5, 5, NULL), "
      "('u-a', 'b1', 'a', 0.5, 9, 9, NULL), ('u-0', 'b1', 'z', 0.5, 1, 1, 7)");
  auto list = list_book_bookmarks(conn_, "b1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].uuid, "u-b");
  EXPECT_EQ((*list)[0].percentage, 3.0);
  EXPECT_EQ((*list)[1].uuid, "u-c");
  EXPECT_EQ((*list)[1].percentage, std::nullopt);
  EXPECT_EQ((*list)[2].uuid, "u-a");

  add_book("b2", "Two", 1);
  auto empty = list_book_bookmarks(conn_, "b2");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(list_book_bookmarks(conn_, "missing").error().display(), "book not found");
}

}  // namespace
}  // namespace bq::library::books
