/*
 * Checks that finishing an import writes the done job and its index job together, or neither of
 * them.
 */
#include "core/library/books/import_completion.h"

#include <gtest/gtest.h>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/row_test_support.h"

namespace bq::library::books {
namespace {

class ImportCompletionTest : public db::test_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    exec("INSERT INTO books (uuid, title, path) VALUES ('b', 'Book', 'b.epub')");
  }
  // The job starts with an error text and a failure code already set, so the success test can see
  // both being cleared.
  void add_job(std::string_view status) {
    exec(std::string("INSERT INTO book_import_jobs (uuid, book_uuid, source_kind, input_json, "
                     "status, last_error, failure_code, queued_at, updated_at) VALUES ('j', "
                     "'b', 'file', '{}', '") +
         std::string(status) + "', 'old', 'code', 1, 1)");
  }
};

TEST_F(ImportCompletionTest, FinishesTheJobTogetherWithItsIndexJob) {
  add_job("ingesting");
  auto st = complete_book_import_job(conn_, "j", "b", "/app", 50);
  ASSERT_TRUE(st) << st.error().chain();
  EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE uuid = 'j'"), "done");
  EXPECT_EQ(integer("SELECT completed_at FROM book_import_jobs WHERE uuid = 'j'"), 50);
  EXPECT_EQ(text("SELECT last_error FROM book_import_jobs WHERE uuid = 'j'"), std::nullopt);
  EXPECT_EQ(text("SELECT failure_code FROM book_import_jobs WHERE uuid = 'j'"), std::nullopt);
  // The index job is only queued here; completing the import does not wait for it to run.
  EXPECT_EQ(text("SELECT status FROM book_index_jobs WHERE book_uuid = 'b'"), "queued");
  EXPECT_EQ(text("SELECT app_directory FROM book_index_jobs WHERE book_uuid = 'b'"), "/app");
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(ImportCompletionTest, AJobInAnotherStateFailsAndLeavesNoIndexJob) {
  // Neither status may move to done, and the error has to name the status that was found.
  for (const char* status : {"done", "queued"}) {
    exec("DELETE FROM book_import_jobs");
    add_job(status);
    auto st =
        complete_book_import_job(conn_, "j", "b", "/app", 50, db::TransactionKind::kImmediate);
    ASSERT_FALSE(st) << status;
    EXPECT_NE(st.error().display().find(status), std::string::npos) << st.error().display();
    // The index job is inserted before the import job's status is checked, so a count of 0 shows
    // that the rollback undid it.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM book_index_jobs"), 0) << status;
    EXPECT_FALSE(conn_.in_transaction());
  }
  // With no import job at all the call fails the same way, this time with the default transaction
  // kind.
  exec("DELETE FROM book_import_jobs");
  EXPECT_FALSE(complete_book_import_job(conn_, "j", "b", "/app", 50));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_index_jobs"), 0);
}

}  // namespace
}  // namespace bq::library::books
