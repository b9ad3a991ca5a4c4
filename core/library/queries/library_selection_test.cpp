/*
 * Tests the small library reads on a fixture whose books are unfiled in different ways: never
 * placed, placed and then deleted, or holding a membership row without a folder. One folder is
 * live and one deleted. Tests that touch the manual order fill it first, since the lookups and
 * updates work on rows that must already exist.
 */
#include "core/library/queries/library_selection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/library/queries/library_order.h"
#include "core/library/queries/queries_test_support.h"

namespace bq::library::queries {
namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;

class LibrarySelectionTest : public test_support::QueriesTest {
 protected:
  void SetUp() override {
    QueriesTest::SetUp();
    // Unfiled: "u-b" (tagged) and "u-a"; "loose" has only a tombstone and
    // "released" a membership without a folder.
    add_book("u-b", "Zeta", 1);
    add_book("u-a", "Alpha", 2);
    add_book("loose", "Loose", 3);
    add_book("released", "Released", 4);
    add_folder("f", "Folder", 1);
    add_folder("gone", "Gone", 2);
    exec("UPDATE book_folders SET deleted_at = 5 WHERE uuid = 'gone'");
    add_book("in-f-2", "Two", 5);
    add_book("in-f-1", "One", 6);
    file_book("in-f-2", "f");
    file_book("in-f-1", "f");
    file_book("loose", "f");
    // The row still names folder "f", so the filter has to look at deleted_at; otherwise "loose"
    // would count as filed.
    exec("UPDATE book_folder_memberships SET deleted_at = 9 WHERE book_uuid = 'loose'");
    exec(
        "INSERT INTO book_folder_memberships(book_uuid, folder_uuid, updated_at) "
        "VALUES('released', NULL, 1)");
    // The same tag in two spellings, one on an unfiled book and one on a filed book, so tag and
    // folder have to be applied together.
    tag_book("u-b", "Sci Fi");
    tag_book("in-f-1", "sci fi");
  }

  Result<std::vector<std::string>> ids(std::optional<std::string> folder,
                                       std::optional<std::string> tag) {
    return get_selectable_library_book_ids(conn_, folder, tag);
  }
};

// Without a folder the answer is the unfiled books, not the whole library. "  SCI  fi " finds u-b
// alone: in-f-1 has the tag too but lies in a folder. A tag that no book has gives an empty list,
// not an error.
TEST_F(LibrarySelectionTest, SelectableIdsFollowFolderAndTagSortedByUuid) {
  struct Case {
    std::optional<std::string> folder;
    std::optional<std::string> tag;
    std::vector<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt, {"loose", "released", "u-a", "u-b"}},
           {std::nullopt, " \t ", {"loose", "released", "u-a", "u-b"}},
           {std::nullopt, "  SCI  fi ", {"u-b"}},
           {"f", std::nullopt, {"in-f-1", "in-f-2"}},
           {"f", "", {"in-f-1", "in-f-2"}},
           {"f", "Sci Fi", {"in-f-1"}},
           {"f", "none", {}},
       }) {
    auto result = ids(c.folder, c.tag);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(*result, c.expected) << c.folder.value_or("-") << "/" << c.tag.value_or("-");
  }
}

TEST_F(LibrarySelectionTest, SelectableIdsErrors) {
  struct Case {
    std::optional<std::string> folder;
    std::optional<std::string> tag;
    std::string_view message;
  };
  // The deleted folder with a 121-letter tag breaks both rules at once and fixes which error wins:
  // the folder's.
  for (const Case& c : std::vector<Case>{
           {"missing", std::nullopt, "folder not found"},
           {"gone", std::nullopt, "folder not found"},
           {"gone", std::string(121, 'x'), "folder not found"},
           {std::nullopt, std::string(121, 'x'), "tag name is too long"},
           {"f", std::string(121, 'x'), "tag name is too long"},
       }) {
    auto result = ids(c.folder, c.tag);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.message) << c.folder.value_or("-");
  }
}

// Kind and uuid must match together: "u-a" exists as a book but not as a folder, and "f" the other
// way round.
TEST_F(LibrarySelectionTest, ManualEntryLookups) {
  ASSERT_TRUE(ensure_library_manual_order(conn_));
  struct Case {
    std::string_view kind;
    std::string_view uuid;
    bool exists;
  };
  for (const Case& c : std::vector<Case>{
           {"book", "u-a", true},
           {"folder", "f", true},
           {"folder", "u-a", false},
           {"book", "f", false},
           {"book", "missing", false},
       }) {
    auto result = library_manual_entry_exists(conn_, c.kind, c.uuid);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(*result, c.exists) << c.kind << ":" << c.uuid;
  }

  exec("UPDATE books SET is_pinned = 1 WHERE uuid = 'u-b'");
  auto pinned = read_book_is_pinned(conn_, "u-b");
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(*pinned);
  auto unpinned = read_book_is_pinned(conn_, "u-a");
  ASSERT_TRUE(unpinned);
  EXPECT_FALSE(*unpinned);
  auto missing = read_book_is_pinned(conn_, "missing");
  ASSERT_FALSE(missing);
  // A missing book must differ from an unpinned one, so it is an error and not false.
  EXPECT_EQ(missing.error().code, db::kQueryReturnedNoRowsCode);
}

// Deleted folder "gone" must not appear, while a folder without books must.
TEST_F(LibrarySelectionTest, FolderSummariesListOnlyLiveFoldersInShelfOrder) {
  add_folder("empty", "alpha empty", 3);
  auto by_name =
      get_book_folder_summaries(conn_, LibrarySortField::kTitle, LibrarySortOrder::kAscending);
  ASSERT_TRUE(by_name) << by_name.error().chain();
  ASSERT_EQ(by_name->size(), 2u);
  EXPECT_EQ((*by_name)[0].folder.uuid, "empty");
  EXPECT_EQ((*by_name)[0].book_count, 0);
  EXPECT_FALSE((*by_name)[0].last_read_at);
  EXPECT_EQ((*by_name)[1].folder.uuid, "f");
  // The count is 2 and not 3, because the deleted placement of "loose" is left out. The previews
  // follow the requested title order, so "One" (in-f-1) comes before "Two".
  EXPECT_EQ((*by_name)[1].book_count, 2);
  ASSERT_EQ((*by_name)[1].preview_books.size(), 2u);
  EXPECT_EQ((*by_name)[1].preview_books[0].uuid, "in-f-1");

  auto by_added =
      get_book_folder_summaries(conn_, LibrarySortField::kAddedTime, LibrarySortOrder::kDescending);
  ASSERT_TRUE(by_added);
  ASSERT_EQ(by_added->size(), 2u);
  // "empty" was added with 3 and "f" with 1, so the newest-first order puts "empty" in front.
  EXPECT_EQ((*by_added)[0].folder.uuid, "empty");

  ASSERT_TRUE(ensure_library_manual_order(conn_));
  // Moves "f" to the front, the reverse of both orders tested above, so neither name nor time can
  // produce the result by chance. Both directions must then give the same list.
  exec("UPDATE library_manual_order SET position = -5 WHERE kind = 'folder' AND uuid = 'f'");
  for (auto order : {LibrarySortOrder::kAscending, LibrarySortOrder::kDescending}) {
    auto manual = get_book_folder_summaries(conn_, LibrarySortField::kManual, order);
    ASSERT_TRUE(manual) << manual.error().chain();
    ASSERT_EQ(manual->size(), 2u);
    EXPECT_EQ((*manual)[0].folder.uuid, "f");
  }
}

}  // namespace
}  // namespace bq::library::queries
