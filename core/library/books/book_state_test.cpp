/*
 * Checks the review, the finished mark and the pin on one book, b1, by calling the functions with
 * fixed times and comparing the returned stats with the tables and queues. The review and finished
 * tests depend on both writing one book_stats row, where neither may erase the other's columns.
 * The pin test looks instead at the change batch and a revision counter, and expects nothing
 * recorded for synchronisation.
 */
#include "core/library/books/book_state.h"

#include <gtest/gtest.h>

#include "core/library/books/books_test_support.h"

namespace bq::library::books {
namespace {

// b1 is added without a book_stats row, so the first review or finished mark in a test takes the
// insert branch of the upsert and later ones the update branch.
class BookStateTest : public test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    add_book("b1", "One", 1);
  }
};

TEST_F(BookStateTest, ReviewRules) {
  struct Case {
    std::optional<std::string> rating;
    std::optional<std::string> comment;
    std::optional<std::string> stored_rating;
    std::optional<std::string> stored_comment;
  };
  // The cases run in turn on the same row, so each must also replace what the one before it left;
  // the last clears "still mine". They share the time 40, which shows that a second change in the
  // same second is not moved on to 41.
  const Case cases[] = {
      {" good ", "  nice read ", "good", "nice read"},
      {"average", std::nullopt, "average", std::nullopt},
      {"bad", "   ", "bad", std::nullopt},
      // A blank rating keeps the comment the user wrote.
      {"  ", " still mine ", std::nullopt, "still mine"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto stats = set_book_review(conn_, "b1", c.rating, c.comment, 40);
    ASSERT_TRUE(stats) << stats.error().chain();
    EXPECT_EQ(stats->user_rating, c.stored_rating) << c.rating.value_or("<none>");
    EXPECT_EQ(stats->user_comment, c.stored_comment) << c.rating.value_or("<none>");
    EXPECT_EQ(stats->user_state_updated_at, 40);
    EXPECT_EQ(stats->updated_at, 40);
  }
}

TEST_F(BookStateTest, ReviewQueuesTheCatalogueRecordAndRecordsTheBook) {
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_stats"), 0);
  ASSERT_TRUE(set_book_review(conn_, "b1", "good", "x", 40));
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_stats"), 1);
  EXPECT_EQ(queued("cloud_book"), std::vector<std::string>{"b1"});
  auto recorded = intents();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].entity_keys, std::vector<std::string>{"book:b1"});
}

TEST_F(BookStateTest, ReviewErrorsChangeNothing) {
  struct Case {
    const char* book;
    const char* rating;
    const char* message;
  };
  // Ratings are case-sensitive, so "Good" fails like an unknown word. The last case is wrong in
  // both ways and shows that the book is checked first.
  const Case cases[] = {
      {"b1", "Good", "invalid book rating"},
      {"b1", "excellent", "invalid book rating"},
      {"missing", "good", "book not found"},
      {"missing", "Good", "book not found"},
  };
  for (const auto& c : cases) {
    auto r = set_book_review(conn_, c.book, std::string(c.rating), std::nullopt, 5);
    ASSERT_FALSE(r) << c.rating;
    EXPECT_EQ(r.error().display(), c.message);
  }
  // The counts cover the whole loop: a refused review leaves no row, no intent and no queued
  // upload.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_stats"), 0);
  EXPECT_TRUE(intents().empty());
  EXPECT_TRUE(queued("cloud_book").empty());
}

// The mark is set on a book with no stats row, then a review is added, then the mark is cleared at
// 30. The rating and comment must outlive the clearing, which goes through the update branch.
TEST_F(BookStateTest, FinishedStateKeepsTheReview) {
  auto fresh = set_book_finished_state(conn_, "b1", 1000, 10);
  ASSERT_TRUE(fresh) << fresh.error().chain();
  EXPECT_EQ(fresh->finished_at, 1000);
  EXPECT_EQ(fresh->user_rating, std::nullopt);

  ASSERT_TRUE(set_book_review(conn_, "b1", "good", "fine", 20));
  auto cleared = set_book_finished_state(conn_, "b1", std::nullopt, 30);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->finished_at, std::nullopt);
  EXPECT_EQ(cleared->user_rating, "good");
  EXPECT_EQ(cleared->user_comment, "fine");
  EXPECT_EQ(cleared->user_state_updated_at, 30);

  auto unknown = set_book_finished_state(conn_, "missing", 1, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "book not found");
}

// A review or finished state set after the computer's clock was set back
// is stamped just past the state it replaces, so that the state it
// replaced does not come back from the account over it.
TEST_F(BookStateTest, AStateSetAfterTheClockWentBackStaysTheNewest) {
  const struct {
    const char* name;
    int64_t second_at;
    int64_t stamped;
  } cases[] = {
      {"clock set back an hour", 10000 - 3600, 10001},
      {"the same second", 10000, 10000},
      {"later", 10040, 10040},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_book_review(conn_, "b1", "good", "first", 10000));
    // In the first case the clock reads 6400 against a stored 10000, so the stamp becomes 10001.
    // The finish time 5000 is stored as given, since only the stamp is moved.
    auto finished = set_book_finished_state(conn_, "b1", 5000, c.second_at);
    ASSERT_TRUE(finished) << finished.error().chain();
    EXPECT_EQ(finished->finished_at, 5000);
    EXPECT_EQ(finished->user_state_updated_at, c.stamped);
    auto reviewed = set_book_review(conn_, "b1", "good", "second", c.second_at);
    ASSERT_TRUE(reviewed) << reviewed.error().chain();
    // The review follows the finished mark with the same clock reading. In the first case it has
    // to pass 10001 and gets 10002; in the others the stored stamp equals second_at, which is
    // kept.
    EXPECT_EQ(reviewed->user_state_updated_at, c.stamped > c.second_at ? c.stamped + 1 : c.second_at);
    ASSERT_TRUE(set_book_finished_state(conn_, "b1", std::nullopt, 1));
    // Clearing the mark at time 1 still pushes the stamp forward. Without this reset the next
    // case's first review, at 10000, would be stamped past it and the expected numbers would not
    // hold.
    exec("UPDATE book_stats SET user_state_updated_at = 0");
  }
}

TEST_F(BookStateTest, PinningReportsOnlyARealChange) {
  // The counter is compared with its own earlier value, so the test does not depend on where it
  // starts.
  const int64_t revision = count("SELECT revision FROM library_pin_state");
  auto pinned = set_book_pinned(conn_, "b1", true);
  ASSERT_TRUE(pinned) << pinned.error().chain();
  EXPECT_TRUE(pinned->pinned);
  EXPECT_EQ(pinned->batch.library_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_TRUE(pinned->batch.library_structure_changed);
  EXPECT_GT(count("SELECT revision FROM library_pin_state"), revision);

  const int64_t after = count("SELECT revision FROM library_pin_state");
  auto again = set_book_pinned(conn_, "b1", true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->batch.library_book_uuids.empty());
  EXPECT_FALSE(again->batch.library_structure_changed);
  // An unchanged pin still returns a batch with an id; only its contents are empty.
  EXPECT_FALSE(again->batch.change_id.empty());
  EXPECT_EQ(count("SELECT revision FROM library_pin_state"), after);
  EXPECT_TRUE(intents().empty());

  EXPECT_EQ(set_book_pinned(conn_, "missing", true).error().display(), "book not found");
}

}  // namespace
}  // namespace bq::library::books
