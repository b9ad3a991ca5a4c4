/*
 * Runs the folder edits against the fixture's database and checks both the rows they leave and the
 * intents they record. Times are small integers passed as `now`, so a stamp in a row tells which
 * call wrote it. Two cases delete the intents midway, so that the next check sees only what the
 * following call recorded. The failure cases look for unchanged rows, an empty intent list or
 * both.
 */
#include "core/library/mutations/folder_mutations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/library/mutations/mutations_test_support.h"

namespace bq::library::mutations {
namespace {

using Strings = std::vector<std::string>;

class FolderMutationsTest : public test_support::MutationsTest {
 protected:
  // A failed lookup fails the test, while a book without a row gives nullopt. Tests that
  // dereference the result must have filed the book first.
  std::optional<db::BookFolderMembership> membership(std::string_view book) {
    auto row = db::select_book_folder_uuid(conn_, book);
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }
};

TEST_F(FolderMutationsTest, CreateTrimsTheNameAndRecordsTheFolder) {
  auto first = create_book_folder(conn_, "  Essays ", 10);
  auto second = create_book_folder(conn_, "Essays", 11);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->name, "Essays");
  // Both names trim to "Essays"; equal names are allowed, and only the uuids tell the folders
  // apart.
  EXPECT_NE(first->uuid, second->uuid);
  EXPECT_EQ(first->sync_status, "pending");
  EXPECT_FALSE(first->color);
  const auto rows = intents();
  // Both creations use the library coalesce key, so they share one intent.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].coalesce_key, "structured:library");
  // Intents keep their entity keys sorted, whatever order the edits came in.
  Strings expected{"book_folder:" + first->uuid, "book_folder:" + second->uuid};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows[0].entity_keys, expected);
}

TEST_F(FolderMutationsTest, RenameFailuresLeaveTheFolderAlone) {
  add_folder("f", "Keep", 1);
  add_folder("d", "Dead", 1);
  // Deleted by plain SQL, so that the setup records no intent and the check for an empty list
  // below holds.
  exec("UPDATE book_folders SET deleted_at = 2 WHERE uuid = 'd'");
  struct Case {
    std::string folder;
    std::string name;
    std::string message;
  };
  // The explicit length 5 keeps the embedded NUL; built from the bare literal, the string would
  // end after "Ke" and pass as a valid name.
  for (const Case& c : std::vector<Case>{
           {"f", "   ", "folder name cannot be empty"},
           {"f", std::string("Ke\0ep", 5), "folder name cannot contain a NUL character"},
           {"d", "New", "book folder has been deleted"},
           {"nope", "New", "book folder not found"}}) {
    auto result = rename_book_folder(conn_, c.folder, c.name, 5);
    ASSERT_FALSE(result) << c.folder;
    EXPECT_EQ(result.error().display(), c.message);
  }
  EXPECT_EQ(text("SELECT name FROM book_folders WHERE uuid = 'f'"), "Keep");
  EXPECT_TRUE(intents().empty());

  auto renamed = rename_book_folder(conn_, "f", " Kept ", 6);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Kept");
  // The given time is used as it is, since it lies past the stored stamp.
  EXPECT_EQ(renamed->updated_at, 6);
}

TEST_F(FolderMutationsTest, DeleteReleasesTheMembersAndNamesThemInTheBatch) {
  add_folder("f", "F", 1);
  for (const char* b : {"b1", "b2", "b3"}) {
    add_book(b, b, 1);
    file_book(b, "f");
  }
  auto batch = delete_folder_with_change_batch(conn_, "f", 20);
  ASSERT_TRUE(batch) << batch.error().display();
  EXPECT_TRUE(batch->library_structure_changed);
  EXPECT_EQ(batch->library_book_uuids, (Strings{"b1", "b2", "b3"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_folders WHERE deleted_at = 20"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_folder_memberships WHERE folder_uuid IS NULL AND "
                  "deleted_at = 20"),
            3);
  // The books outlive their folder; only their memberships are released.
  EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 3);
  const auto rows = intents();
  ASSERT_EQ(rows.size(), 1u);
  // One folder and three memberships. The folder key sorts first because ':' comes before '_' in
  // ASCII.
  ASSERT_EQ(rows[0].entity_keys.size(), 4u);
  EXPECT_EQ(rows[0].entity_keys[0], "book_folder:f");
}

TEST_F(FolderMutationsTest, MovingIntoADeletedOrMissingFolderFails) {
  add_book("b", "B", 1);
  add_folder("f", "F", 1);
  add_folder("d", "D", 1);
  file_book("b", "f");
  exec("UPDATE book_folders SET deleted_at = 2 WHERE uuid = 'd'");
  auto deleted = move_book_to_folder(conn_, "b", "d", 5);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().display(), "folder has been deleted");
  auto missing = move_book_to_folder(conn_, "b", "x", 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "folder not found");
  // The folder f is live here, so the unknown book alone causes the error.
  auto no_book = move_book_to_folder(conn_, "nobody", "f", 5);
  ASSERT_FALSE(no_book);
  EXPECT_EQ(no_book.error().display(), "book not found");
  EXPECT_EQ(membership("b")->folder_uuid, "f");
  // The stamp from the setup is still there, so none of the failed moves touched the row.
  EXPECT_EQ(membership("b")->updated_at, 1);
  EXPECT_TRUE(intents().empty());
}

TEST_F(FolderMutationsTest, SingleBookMovesRecordTheMembershipUnderTheBooksKey) {
  add_book("b", "B", 1);
  add_folder("f", "F", 1);
  ASSERT_TRUE(move_book_to_folder(conn_, "b", "f", 5));
  EXPECT_EQ(membership("b")->folder_uuid, "f");
  // Taking out a book twice still writes and records the tombstone.
  ASSERT_TRUE(remove_book_from_folder(conn_, "b", 6));
  ASSERT_TRUE(remove_book_from_folder(conn_, "b", 7));
  const auto row = membership("b");
  EXPECT_FALSE(row->folder_uuid);
  EXPECT_EQ(row->deleted_at, 7);
  const auto rows = intents();
  // The move and both removals share the book's coalesce key and name the same membership, so one
  // intent with one key remains.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].coalesce_key, "structured:b");
  EXPECT_EQ(rows[0].entity_keys, (Strings{"book_folder_membership:b"}));
}

TEST_F(FolderMutationsTest, LeavingARuleFolderRejoinsSynchronisation) {
  add_book("b", "B", 1);
  add_folder("private", "P", 1);
  add_folder("open", "O", 1);
  file_book("b", "private");
  add_rule("folder", "private");
  // Asserted before the move, so that the check after it shows a change and not a book that was
  // never excluded.
  ASSERT_TRUE(excluded("b"));
  ASSERT_TRUE(move_book_to_folder(conn_, "b", "open", 5));
  EXPECT_FALSE(excluded("b"));
  // Lifting the exclusion is not enough: the book itself must also be queued, not just its
  // membership.
  EXPECT_EQ(queued("cloud_book"), (Strings{"b"}));
}

TEST_F(FolderMutationsTest, SetBooksFolderCleansTheListAndSkipsUnchangedBooks) {
  add_book("a", "A", 1);
  add_book("b", "B", 1);
  add_folder("f", "F", 1);
  file_book("a", "f");
  // After trimming, dropping the blank and removing the duplicate, a and b are left. a is already
  // in f, so only b changes.
  auto result = set_books_folder(conn_, {"b", "", " a ", "a"}, "f", 9);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->considered, 2);
  EXPECT_EQ(result->changed, 1);
  EXPECT_TRUE(result->batch.library_structure_changed);
  EXPECT_TRUE(result->batch.library_book_uuids.empty());
  const auto rows = intents();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].entity_keys, (Strings{"book_folder:f", "book_folder_membership:b"}));

  exec("DELETE FROM cloud_sync_intents");
  // Both books are now in f, so each is skipped, no key is collected and no push is recorded.
  auto again = set_books_folder(conn_, {"a", "b"}, "f", 10);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->changed, 0);
  EXPECT_FALSE(again->batch.library_structure_changed);
  EXPECT_TRUE(intents().empty());

  auto out = set_books_folder(conn_, {"a", "b"}, std::nullopt, 11);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->changed, 2);
  // Without a target there is no folder key, although both books have just left f.
  EXPECT_EQ(intents()[0].entity_keys,
            (Strings{"book_folder_membership:a", "book_folder_membership:b"}));
}

TEST_F(FolderMutationsTest, SetBooksFolderWithAMissingBookChangesNoBook) {
  add_book("a", "A", 1);
  add_folder("f", "F", 1);
  // "zz-missing" sorts after "a", so a has already been placed when the lookup fails. That a has
  // no membership afterwards shows the rollback.
  auto result = set_books_folder(conn_, {"a", "zz-missing"}, "f", 9);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "book not found");
  EXPECT_FALSE(membership("a"));
  // Blank entries are dropped, not rejected, so a list of blanks succeeds with nothing considered.
  auto empty = set_books_folder(conn_, {" ", ""}, "f", 9);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->considered, 0);
}

TEST_F(FolderMutationsTest, MoveFolderContentsMergesAndDeletesTheSource) {
  add_book("a", "A", 1);
  add_book("b", "B", 1);
  add_folder("src", "S", 1);
  add_folder("dst", "D", 1);
  file_book("a", "src");
  file_book("b", "src");
  auto result = move_folder_contents(conn_, "src", std::string("dst"), 12);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->member_count, 2);
  EXPECT_EQ(result->moved_rows, 2);
  EXPECT_TRUE(result->batch.library_structure_changed);
  EXPECT_EQ(membership("a")->folder_uuid, "dst");
  // b's membership is still live, so it was moved before the delete of src could release it.
  EXPECT_FALSE(membership("b")->deleted_at);
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_folders WHERE uuid = 'src' AND deleted_at = 12"), 1);
  // The intent holds its keys sorted, so dst stands before src although the edit adds src first.
  EXPECT_EQ(intents()[0].entity_keys,
            (Strings{"book_folder:dst", "book_folder:src", "book_folder_membership:a",
                     "book_folder_membership:b"}));
}

TEST_F(FolderMutationsTest, MoveFolderContentsOutOfAllFolders) {
  add_book("a", "A", 1);
  add_folder("src", "S", 1);
  add_folder("empty", "E", 1);
  file_book("a", "src");
  ASSERT_TRUE(move_folder_contents(conn_, "src", std::nullopt, 12));
  EXPECT_FALSE(membership("a")->folder_uuid);
  EXPECT_EQ(membership("a")->deleted_at, 12);
  exec("DELETE FROM cloud_sync_intents");
  // An empty folder can be dissolved too; with no members, its own key is the only one.
  ASSERT_TRUE(move_folder_contents(conn_, "empty", std::nullopt, 13));
  EXPECT_EQ(intents()[0].entity_keys, (Strings{"book_folder:empty"}));

  // Folder x does not exist, so this error shows that the two uuids are compared before either is
  // looked up.
  auto same = move_folder_contents(conn_, "x", std::string("x"), 14);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().display(), "source and target folders must differ");
  // The first call deleted src, and a deleted source is reported as not found.
  auto gone = move_folder_contents(conn_, "src", std::nullopt, 14);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "folder not found");
}

TEST_F(FolderMutationsTest, AFailingIntentRollsBackTheMerge) {
  add_book("a", "A", 1);
  add_folder("src", "S", 1);
  add_folder("dst", "D", 1);
  file_book("a", "src");
  // Recording comes last before the commit, so the membership and folder rows have already been
  // changed when it fails and must be restored.
  fail_intents();
  ASSERT_FALSE(move_folder_contents(conn_, "src", std::string("dst"), 12));
  EXPECT_EQ(membership("a")->folder_uuid, "src");
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_folders WHERE deleted_at IS NULL"), 2);
  EXPECT_FALSE(create_book_folder(conn_, "New", 13));
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_folders"), 2);
  // Neither failed edit may leave a transaction open on the connection, which later edits use as
  // well.
  EXPECT_FALSE(conn_.in_transaction());
}

}  // namespace
}  // namespace bq::library::mutations
