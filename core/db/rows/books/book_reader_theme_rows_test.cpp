/*
 * Checks the theme row's upsert and read against a real table, including the foreign key to
 * `books`.
 */
#include "core/db/rows/books/book_reader_theme_rows.h"

#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::LibraryTest;

class BookReaderThemeRowsTest : public LibraryTest {};

// The second write has the older time, 40 after 50, and must still win in every column. The book
// row is inserted first because the foreign key refuses a theme without one, as the 'nope' case
// shows.
TEST_F(BookReaderThemeRowsTest, UpsertKeepsOneRowWithTheLastValues) {
  exec("INSERT INTO books (uuid, title) VALUES ('b1', 'T')");
  EXPECT_EQ(get_book_reader_theme_row(conn_, "b1").value(), std::nullopt);
  ASSERT_TRUE(upsert_book_reader_theme_row(conn_, "b1", false, "{\"a\":1}", 50));
  ASSERT_TRUE(upsert_book_reader_theme_row(conn_, "b1", true, "{\"b\":2}", 40));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_reader_themes"), 1);
  EXPECT_EQ(get_book_reader_theme_row(conn_, "b1").value(),
            (BookReaderThemeRow{"b1", true, "{\"b\":2}", 40}));

  auto orphan = upsert_book_reader_theme_row(conn_, "nope", true, "{}", 1);
  ASSERT_FALSE(orphan);
  EXPECT_NE(orphan.error().display().find("FOREIGN KEY"), std::string::npos)
      << orphan.error().display();
}

}  // namespace
}  // namespace bq::db
