/*
 * Takes books through placing, moving, removing and bulk changes, and compares the stored
 * membership rows after each step. Every test starts from the same books and folders, set up with
 * plain SQL, while placements are made through the functions under test. Where a state cannot be
 * reached that way, such as a finished synchronisation or a tombstone that still names a folder,
 * the test updates the row itself. The call times differ from step to step, so an unexpected write
 * shows up in `updated_at`.
 */
#include "core/db/rows/shelf/folder_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

// Each test begins with books b1 to b5, none of them placed, the live folders f1 and f2, and the
// folder "gone", deleted at 40.
class FolderRowsTest : public test_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    for (const char* uuid : {"b1", "b2", "b3", "b4", "b5"}) {
      exec(fmt::format("INSERT INTO books (uuid, title) VALUES ('{}', 'T {}')", uuid, uuid));
    }
    add_folder("f1");
    add_folder("f2");
    add_folder("gone", 40);
  }

  // The deletion time is pasted unquoted, so that its absence becomes SQL NULL and not the text
  // 'NULL'.
  void add_folder(std::string_view uuid, std::optional<int64_t> deleted_at = std::nullopt) {
    exec(fmt::format(
        "INSERT INTO book_folders (uuid, name, created_at, updated_at, deleted_at, sync_status) "
        "VALUES ('{0}', 'Folder {0}', 10, 20, {1}, 'synced')",
        uuid, deleted_at ? std::to_string(*deleted_at) : "NULL"));
  }

  // A failure is recorded and a blank row returned, so the test goes on to its other checks
  // without dereferencing an error.
  BookFolderMembership place(std::string_view book, std::string_view folder, int64_t at) {
    auto m = set_book_folder_membership(conn_, book, folder, at);
    EXPECT_TRUE(m) << m.error().chain();
    return m ? *m : BookFolderMembership{};
  }

  // A failed read and a missing row both fail the test here and give a blank row.
  BookFolderMembership membership(std::string_view book) {
    auto m = select_book_folder_uuid(conn_, book);
    EXPECT_TRUE(m && *m);
    return m && *m ? **m : BookFolderMembership{};
  }

  // The fallback of -1 can't be mistaken for a real count.
  int64_t rows_of(std::string_view book) {
    return integer(fmt::format(
                       "SELECT COUNT(*) FROM book_folder_memberships WHERE book_uuid = '{}'", book))
        .value_or(-1);
  }
};

TEST_F(FolderRowsTest, PlacingAgainMovesTheBookAndNeverKeepsTwoFolders) {
  const auto first = place("b1", "f1", 100);
  EXPECT_EQ(first, (BookFolderMembership{"b1", "f1", 100, std::nullopt, "pending", std::nullopt,
                                         std::nullopt}));
  // Gives the row a synchronisation history, to show which parts of it the next placement keeps.
  exec(
      "UPDATE book_folder_memberships SET sync_status = 'synced', last_synced_at = 150, "
      "last_sync_error = 'old' WHERE book_uuid = 'b1'");

  const auto moved = place("b1", "f2", 200);
  EXPECT_EQ(moved.folder_uuid, "f2");
  EXPECT_EQ(moved.updated_at, 200);
  EXPECT_EQ(moved.sync_status, "pending");
  EXPECT_EQ(moved.last_sync_error, std::nullopt);
  // The time of the last synchronisation survives the move, while the error is cleared and the
  // status returns to pending.
  EXPECT_EQ(moved.last_synced_at, 150);
  EXPECT_EQ(rows_of("b1"), 1);
  EXPECT_TRUE(list_folder_memberships(conn_, "f1")->empty());
  ASSERT_EQ(list_folder_memberships(conn_, "f2")->size(), 1u);
}

TEST_F(FolderRowsTest, RemovingLeavesATombstoneThatPlacingRevives) {
  // A book that never had a row gets a tombstone.
  auto removed = remove_book_folder_membership(conn_, "b2", 300);
  ASSERT_TRUE(removed) << removed.error().chain();
  // A tombstone made from nothing carries the same time, 300, as its update and its deletion.
  EXPECT_EQ(*removed, (BookFolderMembership{"b2", std::nullopt, 300, 300, "pending", std::nullopt,
                                            std::nullopt}));

  place("b1", "f1", 100);
  exec("UPDATE book_folder_memberships SET last_synced_at = 150 WHERE book_uuid = 'b1'");
  removed = remove_book_folder_membership(conn_, "b1", 400);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->folder_uuid, std::nullopt);
  EXPECT_EQ(removed->deleted_at, 400);
  EXPECT_EQ(removed->last_synced_at, 150);
  EXPECT_EQ(rows_of("b1"), 1);
  // The tombstone is still stored, as the row count shows, but the listing leaves it out.
  EXPECT_TRUE(list_book_folder_memberships(conn_)->empty());

  const auto revived = place("b1", "f2", 500);
  // Reviving reuses the row: the deletion time is gone, and the synchronisation time 150 from
  // before the removal is kept.
  EXPECT_EQ(revived,
            (BookFolderMembership{"b1", "f2", 500, std::nullopt, "pending", 150, std::nullopt}));
  EXPECT_EQ(rows_of("b1"), 1);
}

TEST_F(FolderRowsTest, RefusesMissingBooksAndDeletedFoldersWithoutWriting) {
  place("b1", "f1", 100);
  struct Case {
    std::string book, folder, message;
  };
  // A deleted folder and one that never existed give the same message. b1 already has a row and b2
  // has none, so the refusal is checked with and without something to overwrite.
  for (const Case& c : std::vector<Case>{{"nope", "f1", "book not found"},
                                         {"b1", "gone", "book folder not found"},
                                         {"b1", "never", "book folder not found"},
                                         {"b2", "gone", "book folder not found"}}) {
    auto r = set_book_folder_membership(conn_, c.book, c.folder, 900);
    ASSERT_FALSE(r) << c.book << " " << c.folder;
    EXPECT_EQ(r.error().display(), c.message);
  }
  // An unknown book is refused and gets no tombstone, unlike b2 in the previous test, which exists
  // but was never placed.
  auto r = remove_book_folder_membership(conn_, "nope", 900);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "book not found");
  EXPECT_EQ(membership("b1").folder_uuid, "f1");
  // The refused calls used time 900, so a stray write would have replaced the 100.
  EXPECT_EQ(membership("b1").updated_at, 100);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_folder_memberships"), 1);
}

TEST_F(FolderRowsTest, BulkMovesAndClearsTouchOnlyLivePlacements) {
  place("b1", "f1", 100);
  place("b2", "f1", 100);
  place("b3", "f1", 100);
  place("b4", "f1", 100);
  remove_book_folder_membership(conn_, "b4", 110).value();
  // A tombstone that still names the folder must stay as it is.
  exec(
      "UPDATE book_folder_memberships SET folder_uuid = 'f1', sync_status = 'synced' "
      "WHERE book_uuid = 'b4'");
  // Snapshot of the altered tombstone, compared after both bulk calls. It names f1, so only the
  // filter on `deleted_at` protects it.
  const auto tombstone = membership("b4");

  auto cleared = clear_folder_memberships(conn_, "f1", 200);
  ASSERT_TRUE(cleared) << cleared.error().chain();
  // b1, b2 and b3 are cleared; b4 is not counted.
  EXPECT_EQ(*cleared, 3);
  EXPECT_EQ(membership("b1"), (BookFolderMembership{"b1", std::nullopt, 200, 200, "pending",
                                                    std::nullopt, std::nullopt}));
  EXPECT_EQ(membership("b4"), tombstone);

  place("b1", "f1", 300);
  place("b2", "f1", 300);
  auto moved = move_folder_memberships(conn_, "f1", "f2", 400);
  ASSERT_TRUE(moved);
  // Only b1 and b2 were placed again, as b3 is still the tombstone left by the clearing.
  EXPECT_EQ(*moved, 2);
  EXPECT_EQ(membership("b2").folder_uuid, "f2");
  EXPECT_EQ(membership("b2").updated_at, 400);
  EXPECT_EQ(membership("b4"), tombstone);
  EXPECT_EQ(list_folder_memberships(conn_, "f2")->size(), 2u);
  EXPECT_EQ(list_book_folder_memberships(conn_)->size(), 2u);
}

TEST_F(FolderRowsTest, FolderReadsIncludeDeletedOnlyByUuid) {
  auto gone = get_book_folder(conn_, "gone");
  ASSERT_TRUE(gone && *gone);
  // The values follow the declared column order: the two empty ones after the name are colour and
  // icon, then created 10, updated 20 and deleted 40.
  EXPECT_EQ(**gone, (BookFolder{"gone", "Folder gone", std::nullopt, std::nullopt, 10, 20, 40,
                                "synced", std::nullopt, std::nullopt}));
  EXPECT_FALSE(*get_book_folder(conn_, "never"));
  auto live = list_book_folders(conn_);
  ASSERT_TRUE(live);
  std::vector<std::string> uuids;
  for (const auto& f : *live) uuids.push_back(f.uuid);
  // The listing has no ORDER BY, so the test sorts before comparing.
  std::sort(uuids.begin(), uuids.end());
  EXPECT_EQ(uuids, (std::vector<std::string>{"f1", "f2"}));
  // A book that was never placed gives a successful read with no row.
  EXPECT_FALSE(*select_book_folder_uuid(conn_, "b5"));
}

TEST_F(FolderRowsTest, MistypedColumnFailsTheRead) {
  // SQLite keeps text that it can't convert to a number even in an integer column, so the bad
  // value is stored and first noticed on reading.
  exec("UPDATE book_folders SET created_at = 'soon' WHERE uuid = 'f1'");
  auto r = get_book_folder(conn_, "f1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kInvalidColumnTypeCode);
  // One bad row fails the whole listing, although f2 is still readable.
  EXPECT_FALSE(list_book_folders(conn_));
}

}  // namespace
}  // namespace bq::db
