/*
 * Checks shelf pages, where folders and unfiled books share one list, from the query down to the
 * JSON. The first test writes hand-built records and needs no database. The others fill an
 * in-memory library through the fixture's row builders, request a page and compare uuids, folder
 * figures or the error text. Paging tests feed next_cursor back into the same query, so the sort
 * field and order must stay the same from one request to the next.
 */
#include "core/library/queries/library_shelf_page.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "core/library/queries/queries_test_support.h"

namespace bq::library::queries {
namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;

using test_support::uuids;

// The exact strings pin both the key order and the nulls: a book item still writes "folder":null
// and a folder item "book":null. Adding, dropping or reordering a field in these records breaks
// the comparison.
TEST(LibraryShelfRecords, ShelfItemsAndPagesKeepEveryKey) {
  db::LibraryBook book;
  book.uuid = "b1";
  book.title = "Title";
  const std::string book_json = json::write(book);
  EXPECT_EQ(json::write(to_shelf_item(book)),
            R"({"item_kind":"book","book":)" + book_json + R"(,"folder":null})");

  LibraryFolderSummary summary;
  summary.folder.uuid = "f1";
  summary.folder.name = "Shelf";
  summary.folder.sync_status = "pending";
  summary.total_size = 5;
  summary.recent_at = 99;  // ordering only, never written
  EXPECT_EQ(json::write(to_shelf_item(summary)),
            R"({"item_kind":"folder","book":null,"folder":{"folder":{"uuid":"f1","name":"Shelf",)"
            R"("color":null,"icon":null,"created_at":0,"updated_at":0,"deleted_at":null,)"
            R"("sync_status":"pending","last_synced_at":null,"last_sync_error":null},)"
            R"("book_count":0,"last_read_at":null,"total_size":5,"preview_books":[]}})");

  // lookahead_block_count is not set here, so the 1 in the expected text is its default. An empty
  // next_cursor is written as null, not left out.
  LibraryBookPage page;
  page.projection_revision = "reading-timeline-v1";
  page.effective_block_size = 50;
  EXPECT_EQ(json::write(page),
            R"({"items":[],"next_cursor":null,"has_more":false,)"
            R"("projection_revision":"reading-timeline-v1","effective_block_size":50,)"
            R"("lookahead_block_count":1})");
}

class LibraryShelfPageTest : public test_support::QueriesTest {
 protected:
  // Returns the Result unchecked, so a test can assert on a failure as well as on a page. Without
  // a cursor it asks for the first page.
  Result<ShelfEntryPage> page(LibrarySortField field, LibrarySortOrder order,
                              std::optional<std::string> cursor = std::nullopt) {
    return get_library_shelf_page(conn_, field, order, cursor, std::nullopt);
  }
};

// A pinned book leads although its position, 40, is the largest of the four. The book filed in f1
// has no entry of its own and shows only in the folder's count and preview.
TEST_F(LibraryShelfPageTest, ManualOrderPutsPinnedFirstThenInterleavesByPosition) {
  add_book("b1", "One", 1);
  add_folder("f1", "Folder", 2);
  add_book("b2", "Two", 3);
  add_book("filed", "Filed", 4);
  file_book("filed", "f1");
  add_book("pinned", "Pinned", 5, 0, true);
  // This read has to come before the updates below: an UPDATE changes only rows that already exist
  // in library_manual_order, and would silently do nothing otherwise.
  ASSERT_TRUE(page(LibrarySortField::kManual, LibrarySortOrder::kAscending));
  // Positions decide, whatever the kinds: folder first, then b2, then b1.
  exec("UPDATE library_manual_order SET position = 10 WHERE uuid = 'f1'");
  exec("UPDATE library_manual_order SET position = 20 WHERE uuid = 'b2'");
  exec("UPDATE library_manual_order SET position = 30 WHERE uuid = 'b1'");
  exec("UPDATE library_manual_order SET position = 40 WHERE uuid = 'pinned'");
  // Both directions expect the same list, because manual order ignores the requested direction.
  for (auto order : {LibrarySortOrder::kAscending, LibrarySortOrder::kDescending}) {
    auto shelf = page(LibrarySortField::kManual, order);
    ASSERT_TRUE(shelf) << shelf.error().chain();
    EXPECT_EQ(uuids(*shelf), (std::vector<std::string>{"pinned", "f1", "b2", "b1"}));
    const auto& folder = std::get<LibraryFolderSummary>(shelf->entries[1]);
    EXPECT_EQ(folder.book_count, 1);
    ASSERT_EQ(folder.preview_books.size(), 1u);
    EXPECT_EQ(folder.preview_books[0].uuid, "filed");
  }
}

TEST_F(LibraryShelfPageTest, ManualCursorContinuesAndRejectsBadCursors) {
  // 125 books make one full page of 120 and a rest of 5, so the first page has a cursor to
  // continue from.
  for (int i = 0; i < 125; ++i) add_book(fmt::format("b{:03}", i), "B", i);
  auto first = page(LibrarySortField::kManual, LibrarySortOrder::kAscending);
  ASSERT_TRUE(first && first->next_cursor);
  EXPECT_EQ(first->entries.size(), 120u);
  auto second = page(LibrarySortField::kManual, LibrarySortOrder::kAscending, first->next_cursor);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(second->entries.size(), 5u);
  EXPECT_FALSE(second->has_more);

  const std::string revision = first->projection_revision;
  // The field, order and revision are those of the current shelf, which leaves the anchor "b000"
  // as the only thing wrong: a manual anchor needs a colon.
  auto no_colon = encode_library_page_cursor(
      {LibrarySortField::kManual, LibrarySortOrder::kAscending, "b000", revision, std::nullopt});
  auto result = page(LibrarySortField::kManual, LibrarySortOrder::kAscending, no_colon);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "invalid manual cursor");
  // A manual cursor of the whole shelf is refused as stale on a tagged shelf. In title order the
  // same mistake is reported as a query mismatch, as a later test shows.
  auto tagged = get_tagged_library_shelf_page(conn_, "x", LibrarySortField::kManual,
                                              LibrarySortOrder::kAscending, first->next_cursor);
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.error().display(), "library page cursor is stale");
}

// Filing b000 leaves 119 loose books beside 130 folders, 249 entries in all, which split into 120,
// 120 and 9. The pages must cross from one kind to the other without losing or repeating an entry.
TEST_F(LibraryShelfPageTest, FieldOrdersPageFoldersAndBooksExactlyOnce) {
  // Names and titles repeat on purpose: 130 folders share nine names and 120 books five titles. A
  // cursor that compared the sort value alone would skip or repeat entries inside such a run of
  // equals.
  for (int i = 0; i < 130; ++i) add_folder(fmt::format("f{:03}", i), fmt::format("F{}", i % 9), i);
  for (int i = 0; i < 120; ++i) {
    add_book(fmt::format("b{:03}", i), fmt::format("B{}", i % 5), 100 + i % 7, i % 3);
  }
  file_book("b000", "f000");
  for (const auto& sort : test_support::all_sort_cases()) {
    SCOPED_TRACE(test_support::sort_case_name(sort));
    std::set<std::string> seen;
    std::vector<size_t> sizes;
    std::optional<std::string> cursor;
    do {
      auto shelf = page(sort.field, sort.order, cursor);
      ASSERT_TRUE(shelf) << shelf.error().chain();
      sizes.push_back(shelf->entries.size());
      // The set lives across the pages of one sort case, so insert reports false when an entry
      // comes back on a later page.
      for (const auto& uuid : uuids(*shelf)) EXPECT_TRUE(seen.insert(uuid).second) << uuid;
      cursor = shelf->next_cursor;
      // Stops the loop if a cursor keeps leading to further pages; three are enough for 249
      // entries.
      ASSERT_LE(sizes.size(), 3u);
    } while (cursor);
    EXPECT_EQ(sizes, (std::vector<size_t>{120, 120, 9}));
    EXPECT_EQ(seen.size(), 249u);
  }
}

// The pinned book has the last title and the latest added time, so ascending order by either would
// put it at the end if pinning did not come first. Only the first entry is checked, as the rest
// varies with the sort.
TEST_F(LibraryShelfPageTest, PinnedBookPrecedesFoldersInEveryFieldOrder) {
  add_folder("f", "A folder", 1);
  add_book("loose", "Loose", 2);
  add_book("pinned", "Zzz", 3, 0, true);
  for (auto field : {LibrarySortField::kTitle, LibrarySortField::kSize,
                     LibrarySortField::kAddedTime, LibrarySortField::kRecentRead}) {
    for (auto order : {LibrarySortOrder::kAscending, LibrarySortOrder::kDescending}) {
      auto shelf = page(field, order);
      ASSERT_TRUE(shelf);
      ASSERT_EQ(shelf->entries.size(), 3u);
      EXPECT_EQ(shelf_entry_uuid(shelf->entries[0]), "pinned");
    }
  }
}

// By author, books follow their author (a book without one first) and a
// folder its name, in both directions.
TEST_F(LibraryShelfPageTest, AuthorOrdersBooksByAuthorAndFoldersByName) {
  add_folder("f", "Middle", 1);
  // Titles and authors pull in opposite directions: by title "apple" would come before "Zebra", by
  // author "abe" comes before "Zed". The folder "Middle" falls between the two authors only when
  // case is ignored, since byte order puts the capitals M and Z before a.
  add_book("a", "apple", 2, 0, false, "Zed");
  add_book("z", "Zebra", 3, 0, false, "abe");
  add_book("n", "Nameless", 4);
  auto by_author = page(LibrarySortField::kAuthor, LibrarySortOrder::kAscending);
  ASSERT_TRUE(by_author);
  EXPECT_EQ(uuids(*by_author), (std::vector<std::string>{"n", "z", "f", "a"}));
  // Descending is the exact mirror of ascending, so the book without an author moves from the
  // first place to the last.
  auto reversed = page(LibrarySortField::kAuthor, LibrarySortOrder::kDescending);
  ASSERT_TRUE(reversed);
  EXPECT_EQ(uuids(*reversed), (std::vector<std::string>{"a", "f", "z", "n"}));
}

// The folder f holds three books but only two with the tag, so it reports 2 books and a size of 10
// + 20 = 30; the 40 of the untagged one stays out. A folder with no tagged member is left off the
// shelf.
TEST_F(LibraryShelfPageTest, TaggedShelfCountsOnlyTaggedMembers) {
  add_folder("f", "Folder", 1);
  add_folder("empty", "Untagged", 1);
  add_book("t1", "T1", 1, 10);
  add_book("t2", "T2", 2, 20);
  add_book("other", "O", 3, 40);
  add_book("loose", "L", 4);
  file_book("t1", "f");
  file_book("t2", "f");
  file_book("other", "f");
  tag_book("t1", "Sci");
  tag_book("t2", "Sci");
  tag_book("loose", "Sci");
  for (auto field : {LibrarySortField::kTitle, LibrarySortField::kManual}) {
    // The tag is stored as "Sci" and asked for as " sci ", so the lookup must ignore case and
    // surrounding spaces.
    auto shelf = get_tagged_library_shelf_page(conn_, " sci ", field, LibrarySortOrder::kAscending,
                                               std::nullopt);
    ASSERT_TRUE(shelf) << shelf.error().chain();
    std::vector<std::string> got = uuids(*shelf);
    // Sorted because only membership matters here; the two sort fields may list the entries in
    // different orders.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"f", "loose"}));
    for (const auto& entry : shelf->entries) {
      if (const auto* folder = std::get_if<LibraryFolderSummary>(&entry)) {
        EXPECT_EQ(folder->book_count, 2);
        EXPECT_EQ(folder->total_size, 30);
        EXPECT_EQ(folder->preview_books.size(), 2u);
      }
    }
  }
}

TEST_F(LibraryShelfPageTest, WholeShelfCursorOnTaggedShelfDoesNotMatch) {
  for (int i = 0; i < 125; ++i) add_book(fmt::format("b{:03}", i), "B", i);
  auto first = page(LibrarySortField::kTitle, LibrarySortOrder::kAscending);
  ASSERT_TRUE(first && first->next_cursor);
  // The field and order match the cursor, so the tag is the only difference. The query must answer
  // with an error and not with an empty page, although no book has the tag "x".
  auto tagged = get_tagged_library_shelf_page(conn_, "x", LibrarySortField::kTitle,
                                              LibrarySortOrder::kAscending, first->next_cursor);
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.error().display(), "library page cursor does not match query");
}

TEST_F(LibraryShelfPageTest, NegativeSizesSumToZeroAndJsonKeepsKeyOrder) {
  add_folder("f", "Folder", 1);
  // The negative size stays out of the four previews: book rows read sizes as unsigned.
  for (const char* uuid : {"a", "b", "c", "d"}) {
    add_book(uuid, uuid, 1, 10);
    file_book(uuid, "f");
  }
  // The sizes add up to 4 * 10 - 100 = -60, which is reported as 0. The floor applies to the sum:
  // raising each book's size to 0 first would give 40.
  add_book("z", "z", 1, -100);
  file_book("z", "f");
  auto shelf = page(LibrarySortField::kTitle, LibrarySortOrder::kAscending);
  ASSERT_TRUE(shelf) << shelf.error().chain();
  ASSERT_EQ(shelf->entries.size(), 1u);
  EXPECT_EQ(std::get<LibraryFolderSummary>(shelf->entries[0]).total_size, 0);
  // The page is moved into the conversion, so the checks on its entries have to come before this
  // line.
  const std::string json = json::write(to_shelf_page(std::move(*shelf)));
  EXPECT_TRUE(json.starts_with(
      R"({"items":[{"item_kind":"folder","book":null,"folder":{"folder":{"uuid":"f")"))
      << json;
  // The count is 5, so the book with the negative size still counts as a member even though it is
  // not previewed.
  EXPECT_NE(json.find(R"("book_count":5,"last_read_at":null,"total_size":0,"preview_books":[)"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("next_cursor":null,"has_more":false,"projection_revision":")"),
            std::string::npos);
  EXPECT_EQ(json.find("recent_at"), std::string::npos);
}

}  // namespace
}  // namespace bq::library::queries
