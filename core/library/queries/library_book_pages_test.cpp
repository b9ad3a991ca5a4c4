/*
 * Tests the scoped book pages against a test database, from the first request to the last cursor.
 * The fixture adds many books with repeating keys, and the tests follow next_cursor from page to
 * page or hand a cursor to a request it doesn't belong to. Several also check that the connection
 * is out of its transaction afterwards, on success and on failure. The remaining tests cover
 * pinned books, deleted folder memberships and author matching.
 */
#include "core/library/queries/library_book_pages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "core/library/queries/queries_test_support.h"

namespace bq::library::queries {
namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;

class LibraryBookPagesTest : public test_support::QueriesTest {
 protected:
  // Books with clashing keys so that the tie-breakers matter.
  void add_books(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string uuid = fmt::format("book-{:03}", i);
      // The different moduli make the keys repeat out of step: 250 books share seven titles and
      // thirteen added times, and every third book has no author. Ties are therefore common in
      // every field, and paging has to resume in the middle of them.
      add_book(uuid, fmt::format("Title {}", i % 7), 1000 + i % 13, i % 5, false,
               i % 3 == 0 ? std::nullopt : std::optional<std::string_view>("Author"));
      // Only every fourth book gets a read, so read and unread books mix in the recency order.
      if (i % 4 == 0) add_read(uuid, 5000 + i % 11);
    }
  }
};

// Follows the cursors to the end for each sort case. 250 books must come as 120, 120 and 10, and
// inserting each uuid into a set catches a book that appears twice.
TEST_F(LibraryBookPagesTest, PagesEveryBookExactlyOnceInEverySortOrder) {
  add_books(250);
  for (const auto& sort : test_support::all_sort_cases()) {
    SCOPED_TRACE(test_support::sort_case_name(sort));
    std::set<std::string> seen;
    std::vector<size_t> sizes;
    std::optional<std::string> cursor;
    do {
      auto page = get_library_book_page(conn_, sort.field, sort.order, cursor);
      ASSERT_TRUE(page) << page.error().chain();
      sizes.push_back(page->items.size());
      for (const auto& book : page->items) EXPECT_TRUE(seen.insert(book.uuid).second) << book.uuid;
      EXPECT_EQ(page->has_more, page->next_cursor.has_value());
      EXPECT_EQ(page->effective_block_size, 120u);
      EXPECT_EQ(page->lookahead_block_count, 1);
      cursor = page->next_cursor;
      // Ends the loop if the cursors never run out.
      ASSERT_LE(sizes.size(), 3u);
    } while (cursor);
    EXPECT_EQ(sizes, (std::vector<size_t>{120, 120, 10}));
    EXPECT_EQ(seen.size(), 250u);
    // The page's read transaction must be closed by the time the result is back.
    EXPECT_FALSE(conn_.in_transaction());
  }
}

// A full block with nothing after it must not offer a cursor, which would lead to an empty page.
TEST_F(LibraryBookPagesTest, ExactlyOneBlockHasNoMore) {
  add_books(120);
  auto page = get_library_book_page(conn_, LibrarySortField::kTitle, LibrarySortOrder::kAscending,
                                    std::nullopt);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->items.size(), 120u);
  EXPECT_FALSE(page->has_more);
  EXPECT_FALSE(page->next_cursor);
}

TEST_F(LibraryBookPagesTest, EditBetweenRequestsMakesTheCursorStale) {
  // 130 books exceed one block, so the first page comes with a cursor.
  add_books(130);
  auto first = get_library_book_page(conn_, LibrarySortField::kTitle, LibrarySortOrder::kAscending,
                                     std::nullopt);
  ASSERT_TRUE(first && first->next_cursor);
  add_book("late", "Late", 9);
  auto second = get_library_book_page(conn_, LibrarySortField::kTitle, LibrarySortOrder::kAscending,
                                      first->next_cursor);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "library page cursor is stale");
  // The stale cursor is found inside the read transaction, so the early return has to close it
  // too.
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(LibraryBookPagesTest, CursorOfAnotherQueryIsStale) {
  add_books(130);
  for (int i = 0; i < 130; ++i) tag_book(fmt::format("book-{:03}", i), "Sci");
  auto tagged = get_tag_book_page(conn_, "Sci", LibrarySortField::kManual,
                                  LibrarySortOrder::kAscending, std::nullopt);
  ASSERT_TRUE(tagged && tagged->next_cursor) << (tagged ? "" : tagged.error().chain());
  // Same books under another spelling, another direction or the whole library.
  auto other_spelling = get_tag_book_page(conn_, "sci", LibrarySortField::kManual,
                                          LibrarySortOrder::kAscending, std::nullopt);
  // Without a cursor "sci" finds the same tagged books, so the refusal below is due to the scope
  // text and not to an unknown tag.
  ASSERT_TRUE(other_spelling);
  EXPECT_EQ(other_spelling->items.size(), 120u);
  // Each request differs from the cursor in one respect: the scope is "tag:sci" and not "tag:Sci",
  // the order is descending, or there is no scope at all.
  for (auto result : {get_tag_book_page(conn_, "sci", LibrarySortField::kManual,
                                        LibrarySortOrder::kAscending, tagged->next_cursor),
                      get_tag_book_page(conn_, "Sci", LibrarySortField::kManual,
                                        LibrarySortOrder::kDescending, tagged->next_cursor),
                      get_library_book_page(conn_, LibrarySortField::kManual,
                                            LibrarySortOrder::kAscending, tagged->next_cursor)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "library page cursor is stale");
  }
}

TEST_F(LibraryBookPagesTest, PinnedBooksComeFirstInBothDirections) {
  for (int i = 0; i < 200; ++i) add_book(fmt::format("u-{:03}", i), "Book", 100 + i);
  // The pinned books have the earliest added times, 1 and 2 against 100 and up. Descending order
  // would put them last if pinning didn't count.
  add_book("pin-a", "Zed", 1, 0, true);
  add_book("pin-b", "Zoo", 2, 0, true);
  for (auto order : {LibrarySortOrder::kAscending, LibrarySortOrder::kDescending}) {
    auto first = get_library_book_page(conn_, LibrarySortField::kAddedTime, order, std::nullopt);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->items.size(), 120u);
    EXPECT_TRUE(first->items[0].is_pinned);
    EXPECT_TRUE(first->items[1].is_pinned);
    EXPECT_FALSE(first->items[2].is_pinned);
    auto second =
        get_library_book_page(conn_, LibrarySortField::kAddedTime, order, first->next_cursor);
    ASSERT_TRUE(second) << second.error().chain();
    // 202 books less the first 120 leave 82, so the pinned ones aren't listed again after the
    // cursor.
    EXPECT_EQ(second->items.size(), 82u);
  }
}

TEST_F(LibraryBookPagesTest, FolderPagesCheckTheFolderAndListLiveMembers) {
  add_book("a", "A", 1);
  add_book("b", "B", 2);
  add_folder("f", "Folder", 1);
  file_book("a", "f");
  file_book("b", "f");
  // A membership marked as deleted takes "b" off the page, while marking the folder itself as
  // deleted doesn't stop it from being found and listed.
  exec("UPDATE book_folder_memberships SET deleted_at = 5 WHERE book_uuid = 'b'");
  exec("UPDATE book_folders SET deleted_at = 9 WHERE uuid = 'f'");
  auto page = get_folder_book_page(conn_, "f", LibrarySortField::kTitle,
                                   LibrarySortOrder::kAscending, std::nullopt);
  ASSERT_TRUE(page) << page.error().chain();
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].uuid, "a");

  auto missing = get_folder_book_page(conn_, "nope", LibrarySortField::kTitle,
                                      LibrarySortOrder::kAscending, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "folder not found");
  // The folder "f" passes its check, so the error comes from the tag name, which is blank.
  auto empty_tag = get_tagged_folder_book_page(conn_, "f", "  ", LibrarySortField::kTitle,
                                               LibrarySortOrder::kAscending, std::nullopt);
  ASSERT_FALSE(empty_tag);
  EXPECT_EQ(empty_tag.error().display(), "tag name cannot be empty");
}

// The stored author " Ann " has spaces around it and still matches the request for "Ann".
TEST_F(LibraryBookPagesTest, AuthorPageMatchesTrimmedAuthor) {
  add_book("a", "A", 1, 0, false, " Ann ");
  add_book("b", "B", 2, 0, false, "Bob");
  auto page = get_author_book_page(conn_, "Ann", LibrarySortField::kTitle,
                                   LibrarySortOrder::kAscending, std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].uuid, "a");
}

}  // namespace
}  // namespace bq::library::queries
