/*
 * Checks shelf ordering on entries built in memory, and the two listings on rows in the fixture's
 * database. The ordering tables hold a pair of entries and the expected result, with the uuids
 * printed on failure to show which pair broke. The listing tests choose names, sizes and times
 * that pull in different directions, so sorting by the wrong field or counting a deleted row
 * changes the result. They compare uuids first and then look into single summaries by their index
 * in that order.
 */
#include "core/library/queries/shelf_listing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/books/book_rows.h"
#include "core/library/queries/library_order.h"
#include "core/library/queries/queries_test_support.h"

namespace bq::library::queries {
namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;

// Sets just the fields that the comparisons need; the others, such as the author and the reading
// stats, keep their defaults.
db::LibraryBook book(std::string uuid, std::string title, int64_t added_at, bool pinned = false) {
  db::LibraryBook b;
  b.uuid = std::move(uuid);
  b.title = std::move(title);
  b.added_at = added_at;
  b.is_pinned = pinned;
  return b;
}

// Leaves the totals and previews at their defaults, as the ordering cases need only the name, uuid
// and creation time.
LibraryFolderSummary folder(std::string uuid, std::string name, int64_t created_at) {
  LibraryFolderSummary f;
  f.folder.uuid = std::move(uuid);
  f.folder.name = std::move(name);
  f.folder.created_at = created_at;
  return f;
}

using test_support::uuids;

// The cases point at these named entries, which must outlive the table. In the first case "apple"
// sorts before "Zz" by title, so the pinned book can lead only because of its pin.
TEST(ShelfEntryOrderingTest, OrdersEntryPairsForEachFieldAndDirection) {
  const ShelfEntry pinned = book("p", "Zz", 50, true);
  const ShelfEntry apple_folder = folder("f-apple", "apple", 10);
  const ShelfEntry banana_book = book("b-banana", "Banana", 5);
  const ShelfEntry early_book = book("b-early", "x", 1);
  const ShelfEntry early_book_2 = book("b-early-2", "x", 1);
  struct Case {
    const ShelfEntry* a;
    const ShelfEntry* b;
    LibrarySortField field;
    LibrarySortOrder order;
    std::strong_ordering expected;
  };
  const auto less = std::strong_ordering::less;
  const auto greater = std::strong_ordering::greater;
  for (const Case& c : std::vector<Case>{
           // Pinned books lead whatever the direction.
           {&pinned, &apple_folder, LibrarySortField::kTitle, LibrarySortOrder::kAscending, less},
           {&pinned, &apple_folder, LibrarySortField::kTitle, LibrarySortOrder::kDescending, less},
           {&apple_folder, &pinned, LibrarySortField::kSize, LibrarySortOrder::kDescending,
            greater},
           // By time added, books before folders ascending and after them descending,
           // although the folder was created later than the book was added.
           {&banana_book, &apple_folder, LibrarySortField::kAddedTime, LibrarySortOrder::kAscending,
            less},
           {&banana_book, &apple_folder, LibrarySortField::kAddedTime,
            LibrarySortOrder::kDescending, greater},
           // Lowercase comparison: "apple" before "Banana".
           {&apple_folder, &banana_book, LibrarySortField::kTitle, LibrarySortOrder::kAscending,
            less},
           // By author, a book without one before any folder's name.
           {&apple_folder, &banana_book, LibrarySortField::kAuthor, LibrarySortOrder::kAscending,
            greater},
           // Equal recency and added_at: by uuid, reversed descending.
           {&early_book, &early_book_2, LibrarySortField::kRecentRead, LibrarySortOrder::kAscending,
            less},
           {&early_book, &early_book_2, LibrarySortField::kRecentRead,
            LibrarySortOrder::kDescending, greater},
       }) {
    EXPECT_EQ(compare_shelf_entries(*c.a, *c.b, c.field, c.order), c.expected)
        << shelf_entry_uuid(*c.a) << " vs " << shelf_entry_uuid(*c.b) << " "
        << domain::library_sort_field_name(c.field);
  }
}

// In the pairs decided by time, the uuids run the other way: "z" at 1 comes before "a" at 2, which
// a comparison by uuid alone would reverse. The mixed pairs give the entry with the smaller uuid
// the later time, 9 against 1, to show that the time is ignored there.
TEST(ShelfEntryOrderingTest, TiesByCreatedOrAddedThenUuid) {
  struct Case {
    ShelfEntry a;
    ShelfEntry b;
    std::strong_ordering expected;
  };
  const auto less = std::strong_ordering::less;
  const auto greater = std::strong_ordering::greater;
  for (const Case& c : std::vector<Case>{
           {folder("z", "", 1), folder("a", "", 2), less},
           {folder("a", "", 1), folder("b", "", 1), less},
           {book("z", "", 1), book("a", "", 2), less},
           {book("ab", "", 1), book("a", "", 1), greater},
           // A book and a folder compare by uuid only.
           {book("a", "", 9), folder("b", "", 1), less},
           {folder("a", "", 9), book("b", "", 1), less},
           {book("a", "", 1), book("a", "", 1), std::strong_ordering::equal},
       }) {
    EXPECT_EQ(compare_shelf_entry_ties(c.a, c.b), c.expected)
        << shelf_entry_uuid(c.a) << " vs " << shelf_entry_uuid(c.b);
  }
}

class ShelfListingTest : public test_support::QueriesTest {
 protected:
  // A failed read is recorded as a test failure and yields an empty list, so the caller carries on
  // without dereferencing an error.
  std::vector<db::LibraryBook> all_books() {
    auto books = db::list_all_books(conn_);
    EXPECT_TRUE(books);
    return books ? std::move(*books) : std::vector<db::LibraryBook>{};
  }
};

TEST_F(ShelfListingTest, WholeListingGroupsBooksIntoFoldersAndSummarises) {
  add_folder("five", "Five", 1);
  // Titles run from T4 down to T0 while authors run from A0 up to A4, so the previews show which
  // of the two fields sorted the group.
  for (int i = 0; i < 5; ++i) {
    const std::string uuid = fmt::format("f{}", i);
    add_book(uuid, fmt::format("T{}", 4 - i), 10 + i, 100, false, fmt::format("A{}", i));
    file_book(uuid, "five");
  }
  add_read("f3", 500);
  add_folder("empty", "Empty", 2);
  add_folder("dead", "Dead", 3);
  add_book("in-dead", "In dead", 4);
  file_book("in-dead", "dead");
  // Only the folder is marked deleted; the membership of "in-dead" stays live. That is what keeps
  // the book out of the loose ones.
  exec("UPDATE book_folders SET deleted_at = 9 WHERE uuid = 'dead'");
  add_book("loose", "Loose", 5);

  auto listing = whole_shelf_listing(conn_, all_books(), LibrarySortField::kAuthor,
                                     LibrarySortOrder::kAscending, true);
  ASSERT_TRUE(listing) << listing.error().chain();
  // Books by author (the loose book has none) and folders by name; the book
  // of the deleted folder is nowhere.
  EXPECT_EQ(uuids(*listing), (std::vector<std::string>{"loose", "empty", "five"}));
  const auto& five = std::get<LibraryFolderSummary>((*listing)[2]);
  // Five books of size 100 make 500, more than the four previews would add up to.
  EXPECT_EQ(five.book_count, 5);
  EXPECT_EQ(five.total_size, 500);
  EXPECT_EQ(five.last_read_at, 500);
  // The read at 500 on "f3" outweighs the times added, which run from 10 to 14.
  EXPECT_EQ(five.recent_at, 500);
  ASSERT_EQ(five.preview_books.size(), 4u);
  // Inside the folder the books follow the author.
  EXPECT_EQ(five.preview_books[0].uuid, "f0");
  // "f4" is the fifth by author and is the one cut off.
  EXPECT_EQ(five.preview_books[3].uuid, "f3");
  const auto& empty = std::get<LibraryFolderSummary>((*listing)[1]);
  EXPECT_EQ(empty.book_count, 0);
  // An empty folder reports a recency of 0, while its last read time stays unset.
  EXPECT_EQ(empty.recent_at, 0);
  EXPECT_FALSE(empty.last_read_at);
  EXPECT_TRUE(empty.preview_books.empty());

  // With the flag off, the folder "empty" disappears. "Loose" comes before "Five" because the
  // titles descend.
  auto only_given = whole_shelf_listing(conn_, all_books(), LibrarySortField::kTitle,
                                        LibrarySortOrder::kDescending, false);
  ASSERT_TRUE(only_given);
  EXPECT_EQ(uuids(*only_given), (std::vector<std::string>{"loose", "five"}));
}

TEST_F(ShelfListingTest, ManualListingOrdersByPositionsAndNeedsARowPerBook) {
  add_folder("fold", "Fold", 1);
  add_book("inside-a", "A", 1);
  add_book("inside-b", "B", 2);
  file_book("inside-a", "fold");
  file_book("inside-b", "fold");
  add_book("top", "Top", 3);
  ASSERT_TRUE(ensure_library_manual_order(conn_));
  // The positions put "inside-b" before "inside-a", against both title and time added, so neither
  // field can produce the expected preview by chance.
  exec("UPDATE library_manual_order SET position = 1 WHERE uuid = 'inside-b'");
  exec("UPDATE library_manual_order SET position = 2 WHERE uuid = 'inside-a'");
  exec("UPDATE library_manual_order SET position = 3 WHERE uuid = 'top'");
  exec("UPDATE library_manual_order SET position = 4 WHERE uuid = 'fold'");

  // Descending is asked for, yet position 3 ("top") still comes before position 4 ("fold"): manual
  // order does not reverse.
  auto listing = whole_shelf_listing(conn_, all_books(), LibrarySortField::kManual,
                                     LibrarySortOrder::kDescending, true);
  ASSERT_TRUE(listing) << listing.error().chain();
  EXPECT_EQ(uuids(*listing), (std::vector<std::string>{"top", "fold"}));
  const auto& fold = std::get<LibraryFolderSummary>((*listing)[1]);
  ASSERT_EQ(fold.preview_books.size(), 2u);
  EXPECT_EQ(fold.preview_books[0].uuid, "inside-b");

  // The listing does not fill this row in again. Sorting the two books inside "fold" then fails,
  // and the error ends the whole listing, although the book is not a top-level entry.
  exec("DELETE FROM library_manual_order WHERE uuid = 'inside-a'");
  auto missing = whole_shelf_listing(conn_, all_books(), LibrarySortField::kManual,
                                     LibrarySortOrder::kAscending, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, db::kQueryReturnedNoRowsCode);
}

TEST_F(ShelfListingTest, FolderEntriesCountLiveMembersWithFieldPreviews) {
  add_folder("big", "big", 1);
  add_folder("small", "Small", 2);
  for (int i = 0; i < 3; ++i) {
    const std::string uuid = fmt::format("b{}", i);
    add_book(uuid, fmt::format("T{}", i), i, 1000);
    file_book(uuid, "big");
  }
  add_book("s", "S", 7, 10);
  file_book("s", "small");
  add_book("tomb", "Tomb", 8, 5000);
  file_book("tomb", "small");
  // The book of size 5000 must no longer count. With it, "small" would total 5010 and pass the
  // 3000 of "big", which would swap both size cases.
  exec("UPDATE book_folder_memberships SET deleted_at = 9 WHERE book_uuid = 'tomb'");
  add_read("b0", 0);  // never really read: recency is the time added

  struct Case {
    LibrarySortField field;
    LibrarySortOrder order;
    std::vector<std::string> expected;
  };
  // By size it is 3000 against 10. By recency "big" has 2, its latest time added, and "small" has
  // 7. By title the case is ignored, since by plain bytes "Small" would come before "big".
  for (const Case& c : std::vector<Case>{
           {LibrarySortField::kSize, LibrarySortOrder::kDescending, {"big", "small"}},
           {LibrarySortField::kSize, LibrarySortOrder::kAscending, {"small", "big"}},
           {LibrarySortField::kRecentRead, LibrarySortOrder::kDescending, {"small", "big"}},
           {LibrarySortField::kTitle, LibrarySortOrder::kAscending, {"big", "small"}},
           {LibrarySortField::kAddedTime, LibrarySortOrder::kDescending, {"small", "big"}},
       }) {
    auto summaries = list_shelf_folder_entries(conn_, c.field, c.order);
    ASSERT_TRUE(summaries) << summaries.error().chain();
    std::vector<std::string> got;
    for (const auto& s : *summaries) got.push_back(s.folder.uuid);
    EXPECT_EQ(got, c.expected) << domain::library_sort_field_name(c.field);
  }
  // Titles descend, so "small" is at index 0 and "big" at index 1, and the previews inside "big"
  // start with T2.
  auto summaries =
      list_shelf_folder_entries(conn_, LibrarySortField::kTitle, LibrarySortOrder::kDescending);
  ASSERT_TRUE(summaries);
  const auto& big = (*summaries)[1];
  EXPECT_EQ(big.book_count, 3);
  EXPECT_EQ(big.total_size, 3000);
  // The books in "big" were added at 0, 1 and 2, and the read time of 0 on "b0" adds nothing
  // later.
  EXPECT_EQ(big.recent_at, 2);
  // A stored read time of 0 is reported as 0, unlike the unset time of "small" below.
  EXPECT_EQ(big.last_read_at, 0);
  ASSERT_EQ(big.preview_books.size(), 3u);
  EXPECT_EQ(big.preview_books[0].uuid, "b2");
  const auto& small = (*summaries)[0];
  EXPECT_EQ(small.book_count, 1);
  EXPECT_EQ(small.total_size, 10);
  EXPECT_FALSE(small.last_read_at);
}

}  // namespace
}  // namespace bq::library::queries
