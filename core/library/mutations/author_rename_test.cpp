/*
 * Runs the author rename against the fixture's database and checks the book rows, the upload queue
 * and the recorded intents after each call. The cases cover name trimming, time stamps, local
 * rules and rollback.
 */
#include "core/library/mutations/author_rename.h"

#include <gtest/gtest.h>

#include <string>

#include "core/library/mutations/mutations_test_support.h"

namespace bq::library::mutations {
namespace {

using Strings = std::vector<std::string>;

class AuthorRenameTest : public test_support::MutationsTest {};

// The name is trimmed and checked before the transaction begins, so three spaces fail with no row
// touched.
TEST_F(AuthorRenameTest, BlankNewAuthorFailsBeforeAnyWrite) {
  add_book("a", "A", 1, 0, false, "Ann");
  auto result = rename_author(conn_, "Ann", "   ", 5);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "author name cannot be empty");
  EXPECT_EQ(text("SELECT author FROM books WHERE uuid = 'a'"), "Ann");
}

TEST_F(AuthorRenameTest, RenamesTrimmedMatchesAndRecordsEachBook) {
  // Stored " Ann " and the argument "Ann  " differ only in outer spaces, and both books must
  // match. The new name is stored trimmed as well.
  add_book("a", "A", 1, 0, false, " Ann ");
  add_book("b", "B", 1, 0, false, "Ann");
  add_book("c", "C", 1, 0, false, "Other");
  // A publisher is set so that the test notices if the rename stops copying the other fields into
  // the metadata it writes.
  exec("UPDATE books SET publisher = 'P' WHERE uuid = 'a'");
  auto result = rename_author_with_change_batch(conn_, "Ann  ", " Bea ", 9);
  ASSERT_TRUE(result) << result.error().display();
  const auto& [books, batch] = *result;
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[0].author, "Bea");
  EXPECT_EQ(batch.library_book_uuids, (Strings{"a", "b"}));
  EXPECT_EQ(text("SELECT publisher FROM books WHERE uuid = 'a'"), "P");
  EXPECT_EQ(text("SELECT title FROM books WHERE uuid = 'a'"), "A");
  EXPECT_EQ(text("SELECT author FROM books WHERE uuid = 'c'"), "Other");
  const auto rows = intents();
  // Each book gets its own intent holding just its book key, since the rename passes no extra
  // keys.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entity_keys, (Strings{"book:a"}));
  EXPECT_EQ(rows[1].entity_keys, (Strings{"book:b"}));
  EXPECT_EQ((queued("cloud_book")), (Strings{"a", "b"}));
}

// A rename made while a book's metadata is stamped later than this
// computer's clock (the clock was set back an hour) is stamped just past
// it, so that the old author does not come back over it from the account;
// a book stamped earlier takes the clock's time.
TEST_F(AuthorRenameTest, ARenameAfterTheClockWentBackStaysTheNewest) {
  add_book("ahead", "Ahead", 1, 0, false, "Ann");
  add_book("behind", "Behind", 1, 0, false, "Ann");
  // The rename runs at 50. The stamp 3650 is later than that, so it becomes 3651; the stamp 20 is
  // earlier, so that book takes 50.
  exec("UPDATE books SET updated_at = 3650 WHERE uuid = 'ahead'");
  exec("UPDATE books SET updated_at = 20 WHERE uuid = 'behind'");
  ASSERT_TRUE(rename_author(conn_, "Ann", "Bea", 50));
  EXPECT_EQ(text("SELECT group_concat(uuid || ' ' || author || ' ' || updated_at, ', ') FROM "
                 "(SELECT * FROM books ORDER BY uuid)"),
            "ahead Bea 3651, behind Bea 50");
}

// The rule exists for "Bea" before any book carries that name. The book becomes excluded only
// through the reconcile step after the rename, and no upload of it may remain queued even though
// the metadata write asks for one.
TEST_F(AuthorRenameTest, ARuleOnTheNewAuthorCatchesTheRenamedBooks) {
  add_book("a", "A", 1, 0, false, "Ann");
  add_rule("author", "Bea");
  ASSERT_TRUE(rename_author(conn_, "Ann", "Bea", 4));
  EXPECT_TRUE(excluded("a"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM local_book_group_rules WHERE value = 'Bea'"), 1);
  EXPECT_TRUE(queued("cloud_book").empty());
}

// The intent is recorded after the book row is updated and its upload queued, so the old author
// and the empty queue both show that the transaction was rolled back.
TEST_F(AuthorRenameTest, AFailingIntentKeepsTheOldAuthor) {
  add_book("a", "A", 1, 0, false, "Ann");
  fail_intents();
  ASSERT_FALSE(rename_author(conn_, "Ann", "Bea", 4));
  EXPECT_EQ(text("SELECT author FROM books WHERE uuid = 'a'"), "Ann");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cloud_sync_queue"), 0);
}

}  // namespace
}  // namespace bq::library::mutations
