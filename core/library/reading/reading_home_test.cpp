#include "core/library/reading/reading_home.h"

#include <gtest/gtest.h>

#include "core/library/reading/reading_test_support.h"

namespace bq::library::reading {
namespace {

class ReadingHomeTest : public test_support::ReadingTest {};

TEST_F(ReadingHomeTest, RecentListOrderLimitAndHiding) {
  for (const char* uuid : {"a", "b", "c"}) add_book(uuid);
  exec(
      "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) VALUES('a', 5, 1), "
      "('b', 5, 1), ('c', NULL, 1)");
  auto recent = list_recently_read_books(conn_, 1000);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ((*recent)[0].uuid, "b");
  EXPECT_EQ(list_recently_read_books(conn_, -5)->size(), 1u);

  auto hidden = hide_book_from_recent_reading(conn_, "  a ", 9);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->reading_home_changed);
  EXPECT_FALSE(hide_book_from_recent_reading(conn_, "a", 10)->reading_home_changed);
  EXPECT_EQ(integer("SELECT hidden_at FROM reading_home_suppressions"), 9);
  EXPECT_EQ(list_recently_read_books(conn_, 5)->size(), 1u);
  EXPECT_EQ(hide_book_from_recent_reading(conn_, " ", 9).error().display(),
            "book uuid cannot be empty");
  EXPECT_EQ(hide_book_from_recent_reading(conn_, "x", 9).error().display(), "book not found");
}

TEST_F(ReadingHomeTest, HideFinishedSettingAndRandomPick) {
  EXPECT_FALSE(*pick_random_unfinished_book(conn_));
  add_book("a");
  add_book("b");
  exec(
      "INSERT INTO book_stats(book_uuid, last_read_at, finished_at, updated_at) VALUES('a', 5, "
      "5, 1)");
  EXPECT_EQ((*pick_random_unfinished_book(conn_))->uuid, "b");
  EXPECT_TRUE(list_recently_read_books(conn_, 5)->empty());  // hidden by default
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES('reader.hide_finished_books', '0')");
  EXPECT_EQ(list_recently_read_books(conn_, 5)->size(), 1u);
  exec("UPDATE settings SET value = 'true'");
  EXPECT_EQ(pick_random_unfinished_book(conn_).error().display(),
            "invalid bool setting value for reader.hide_finished_books");
  EXPECT_EQ(list_recently_read_books(conn_, 5).error().display(),
            "invalid bool setting value for reader.hide_finished_books");
}

}  // namespace
}  // namespace bq::library::reading
