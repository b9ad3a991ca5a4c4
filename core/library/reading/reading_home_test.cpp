/*
 * Exercises the recent list, hiding a book, and the random pick against small libraries. The tests
 * change the hide-finished setting directly in the settings table, because both the list and the
 * pick read it anew on each call.
 */
#include "core/library/reading/reading_home.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/library/reading/reading_test_support.h"

namespace bq::library::reading {
namespace {

class ReadingHomeTest : public test_support::ReadingTest {};

TEST_F(ReadingHomeTest, RecentListOrderLimitAndHiding) {
  for (const char* uuid : {"a", "b", "c"}) add_book(uuid);
  // Books a and b tie on last_read_at, so the uuid decides and b comes first; c was never read and
  // stays out.
  exec(
      "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) VALUES('a', 5, 1), "
      "('b', 5, 1), ('c', NULL, 1)");
  auto recent = list_recently_read_books(conn_, 1000);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ((*recent)[0].uuid, "b");
  // A negative limit is raised to 1, so one book comes back instead of none.
  EXPECT_EQ(list_recently_read_books(conn_, -5)->size(), 1u);

  // The spaces around the uuid are trimmed before the lookup.
  auto hidden = hide_book_from_recent_reading(conn_, "  a ", 9);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->reading_home_changed);
  EXPECT_FALSE(hide_book_from_recent_reading(conn_, "a", 10)->reading_home_changed);
  // The second call was ignored as a duplicate, so the first hiding time stays.
  EXPECT_EQ(integer("SELECT hidden_at FROM reading_home_suppressions"), 9);
  EXPECT_EQ(list_recently_read_books(conn_, 5)->size(), 1u);
  EXPECT_EQ(hide_book_from_recent_reading(conn_, " ", 9).error().display(),
            "book uuid cannot be empty");
  EXPECT_EQ(hide_book_from_recent_reading(conn_, "x", 9).error().display(), "book not found");
}

TEST_F(ReadingHomeTest, HideFinishedSettingAndRandomPick) {
  // An empty library is a success that holds no book, not an error.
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
  // Stored text other than "0" or "1" is refused, even a word like this one.
  exec("UPDATE settings SET value = 'true'");
  EXPECT_EQ(pick_random_unfinished_book(conn_).error().display(),
            "invalid bool setting value for reader.hide_finished_books");
  EXPECT_EQ(list_recently_read_books(conn_, 5).error().display(),
            "invalid bool setting value for reader.hide_finished_books");
}

TEST_F(ReadingHomeTest, RandomPickReachesEveryUnfinishedBookAndFallsBackToFinishedOnes) {
  // Ids with gaps (deleted books), books without statistics, and finished
  // books that must never be picked while an unfinished one exists.
  for (int i = 0; i < 40; ++i) add_book("b" + std::to_string(i));
  // These deletions leave holes in the row ids, so some random draws hit no book; b39 was the last
  // one added.
  exec("DELETE FROM books WHERE uuid IN ('b3', 'b4', 'b5', 'b20', 'b39')");
  exec("INSERT INTO book_stats(book_uuid, finished_at, updated_at) SELECT uuid, 7, 1 FROM books");
  exec("UPDATE book_stats SET finished_at = NULL WHERE book_uuid IN ('b0', 'b17', 'b38')");
  // A book without a statistics row has no finish time and therefore counts as unfinished.
  exec("DELETE FROM book_stats WHERE book_uuid = 'b21'");
  const std::set<std::string> unfinished = {"b0", "b17", "b21", "b38"};
  std::set<std::string> picked;
  // With four equally likely books, the chance of missing a given one 400 times is 0.75 to the
  // power 400, which is practically zero.
  for (int i = 0; i < 400; ++i) {
    auto book = pick_random_unfinished_book(conn_);
    ASSERT_TRUE(book && *book);
    ASSERT_TRUE(unfinished.contains((*book)->uuid)) << (*book)->uuid;
    picked.insert((*book)->uuid);
  }
  EXPECT_EQ(picked, unfinished);

  exec("UPDATE book_stats SET finished_at = 9");
  // The update above cannot reach b21, whose statistics row was deleted, so it gets a finished row
  // here.
  exec("INSERT INTO book_stats(book_uuid, finished_at, updated_at) VALUES('b21', 9, 1)");
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES('reader.hide_finished_books', '0')");
  auto finished = pick_random_unfinished_book(conn_);
  ASSERT_TRUE(finished && *finished);
  // Any book will do now that all are finished, so the check is just that the pick exists.
  EXPECT_EQ(integer("SELECT count(*) FROM books WHERE uuid = '" + (*finished)->uuid + "'"), 1);
  exec("UPDATE settings SET value = '1' WHERE key = 'reader.hide_finished_books'");
  // With the setting on, the final query drops finished books too, and nothing is left to pick.
  EXPECT_FALSE(*pick_random_unfinished_book(conn_));
}

}  // namespace
}  // namespace bq::library::reading
