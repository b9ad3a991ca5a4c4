/*
 * Tests the lazy fill of the manual order and the sorting built on it, against a test database
 * with its schema and triggers in place. Books and folders are inserted with plain SQL, and the
 * resulting list is read back as short strings that show kind, uuid and rank. The database tests
 * cover an empty library, the order of the fill, a fill that fails halfway and the sort of mixed
 * items. The comparison of two books needs no database and runs on a table written by hand.
 */
#include "core/library/queries/library_order.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::library::queries {
namespace {

class LibraryOrderTest : public db::test_support::LibraryTest {
 protected:
  void add_book(std::string_view uuid, int64_t added_at, bool pinned = false) {
    exec(fmt::format(
        "INSERT INTO books (uuid, title, added_at, is_pinned) VALUES ('{}', 't', {}, {})", uuid,
        added_at, pinned ? 1 : 0));
  }
  void add_folder(std::string_view uuid, int64_t created_at, bool deleted = false) {
    exec(
        fmt::format("INSERT INTO book_folders (uuid, name, created_at, updated_at, deleted_at) "
                    "VALUES ('{}', 'n', {}, {}, {})",
                    uuid, created_at, created_at, deleted ? "1" : "NULL"));
  }
  // "kind:uuid@position" in list order.
  std::vector<std::string> list() {
    auto stmt = conn_.prepare(
        "SELECT kind, uuid, position FROM library_manual_order ORDER BY position, kind, uuid");
    EXPECT_TRUE(stmt);
    std::vector<std::string> out;
    // A failed step counts as the end of the rows, so an error shows up as a list that is too
    // short.
    while (stmt && stmt->step().value_or(false)) {
      // Dividing by the step turns a stored position into a rank: 3145728 / 1048576 gives 3.
      out.push_back(fmt::format("{}:{}@{}", stmt->text(0).value(), stmt->text(1).value(),
                                stmt->integer(2).value() / kManualOrderPositionStep));
    }
    return out;
  }
  // A failed read gives -1, which none of the expected revisions equals.
  int64_t revision() { return integer("SELECT revision FROM library_manual_state").value_or(-1); }
};

// The state must be marked even when there is nothing to insert, or every later read would start
// the fill again. Marking it raises the revision to 1.
TEST_F(LibraryOrderTest, EmptyLibraryFillsNothingButBecomesInitialised) {
  ASSERT_TRUE(ensure_library_manual_order(conn_));
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(integer("SELECT initialized FROM library_manual_state"), 1);
  EXPECT_EQ(read_library_manual_order_revision(conn_).value(), 1);
  // A second call finds it filled and changes nothing.
  ASSERT_TRUE(ensure_library_manual_order(conn_));
  EXPECT_EQ(revision(), 1);
  EXPECT_FALSE(conn_.in_transaction());
}

// The rows go in out of order on purpose. Three of them share the time 100, so the tie is settled
// by kind and then uuid: b1, b2, a-folder. The pin of b1 is copied to its row but does not move it
// up, and the deleted folder is left out although it is the newest.
TEST_F(LibraryOrderTest, FillPutsNewestFirstThenBooksBeforeFoldersThenUuid) {
  add_book("b2", 100);
  add_book("b1", 100, /*pinned=*/true);
  add_folder("a-folder", 100);
  add_book("old", 50);
  add_folder("new-folder", 200);
  add_folder("dead", 300, /*deleted=*/true);
  ASSERT_TRUE(ensure_library_manual_order(conn_));
  EXPECT_EQ(list(), (std::vector<std::string>{"folder:new-folder@1", "book:b1@2", "book:b2@3",
                                              "folder:a-folder@4", "book:old@5"}));
  EXPECT_EQ(integer("SELECT is_pinned FROM library_manual_order WHERE uuid = 'b1'"), 1);

  // Once filled, the triggers keep the list complete.
  const int64_t before = revision();
  // b9 is older than everything listed, so the end of the list is its place by date as well.
  add_book("b9", 10);
  EXPECT_EQ(list().back(), "book:b9@6");
  EXPECT_EQ(revision(), before + 1);
}

TEST_F(LibraryOrderTest, FailedFillRollsBackAndIsRetried) {
  add_book("b1", 100);
  // Aborts any update of the state row, so the fill cannot be marked as done. The rows it inserted
  // must then vanish too, which the empty list below shows.
  exec(
      "CREATE TEMP TRIGGER refuse_fill BEFORE UPDATE ON main.library_manual_state "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto st = ensure_library_manual_order(conn_);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().chain().find("refused"), std::string::npos);
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(integer("SELECT initialized FROM library_manual_state"), 0);

  // With the trigger gone the same call succeeds, since the failed try left initialized at 0.
  exec("DROP TRIGGER temp.refuse_fill");
  ASSERT_TRUE(ensure_library_manual_order(conn_));
  EXPECT_EQ(list(), (std::vector<std::string>{"book:b1@1"}));
}

TEST_F(LibraryOrderTest, ShelfItemsSortByPinGroupThenPosition) {
  // The fill ranks b-new 1, f-mid 2, b-old 3 and pinned 4. As sort keys, pinned has (0, 4) and the
  // others (1, 1), (1, 2) and (1, 3), so pinned comes first in spite of its last rank.
  add_book("pinned", 10, true);  // oldest: last position
  add_book("b-new", 300);
  add_folder("f-mid", 200);
  add_book("b-old", 100);
  std::vector<ManualOrderItem> items = {
      {ShelfItemKind::kBook, "b-old", false},
      {ShelfItemKind::kBook, "pinned", true},
      {ShelfItemKind::kFolder, "f-mid", false},
      {ShelfItemKind::kBook, "b-new", false},
  };
  ASSERT_TRUE(sort_by_library_manual_order(conn_, items));
  std::vector<std::string> order;
  for (const auto& i : items) order.push_back(i.uuid);
  EXPECT_EQ(order, (std::vector<std::string>{"pinned", "b-new", "f-mid", "b-old"}));

  // The pin flag is the caller's: a book loaded as unpinned sorts by position.
  items = {{ShelfItemKind::kBook, "pinned", false}, {ShelfItemKind::kBook, "b-old", false}};
  // Both items are now in group 1, where rank 3 of b-old beats rank 4 of pinned.
  ASSERT_TRUE(sort_by_library_manual_order(conn_, items));
  EXPECT_EQ(items[0].uuid, "b-old");

  // A folder never joins the pinned group, even when flagged.
  items = {{ShelfItemKind::kFolder, "f-mid", true}, {ShelfItemKind::kBook, "b-new", false}};
  ASSERT_TRUE(sort_by_library_manual_order(conn_, items));
  EXPECT_EQ(items[0].uuid, "b-new");

  // The uuid exists as a book but not as a folder. Rows are looked up by kind and uuid together,
  // so the second item has none and the whole sort fails.
  std::vector<ManualOrderItem> unknown = {{ShelfItemKind::kBook, "b-new", false},
                                          {ShelfItemKind::kFolder, "b-new", false}};
  auto st = sort_by_library_manual_order(conn_, unknown);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, db::kQueryReturnedNoRowsCode);
}

TEST(CompareBooksByManualOrder, PinnedFirstThenSmallerPosition) {
  db::LibraryBook a, b, p;
  a.uuid = "a";
  b.uuid = "b";
  p.uuid = "p";
  p.is_pinned = true;
  // p has the largest position, so only its pin can put it before a.
  const BookPositionTable positions = {{"a", 1}, {"b", 2}, {"p", 3}};
  EXPECT_TRUE(compare_books_by_manual_order(a, b, positions));
  EXPECT_FALSE(compare_books_by_manual_order(b, a, positions));
  EXPECT_TRUE(compare_books_by_manual_order(p, a, positions));
  EXPECT_FALSE(compare_books_by_manual_order(a, p, positions));
  // A book must not go before itself; standard sort algorithms require such a strict order.
  EXPECT_FALSE(compare_books_by_manual_order(a, a, positions));
}

}  // namespace
}  // namespace bq::library::queries
