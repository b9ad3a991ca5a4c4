/*
 * Calls the review and finished-state commands on one stored book and checks the replied
 * statistics, the error texts and codes, the table contents and the published notices. Several
 * tests make calls in sequence on the same book, so the order matters: a later call shows what it
 * keeps or clears of the earlier one.
 */
#include <gtest/gtest.h>

#include "app/commands/book_command_test_support.h"
#include "app/commands/book_local_date.h"
#include "core/utils/unix_clock.h"

namespace bq::app::testing {
namespace {

class BookStateCommandsTest : public BookCommandTest {
 protected:
  void SetUp() override {
    BookCommandTest::SetUp();
    add_book("b1");
  }
};

TEST_F(BookStateCommandsTest, ReviewRepliesTheStatsAndPublishesTheBook) {
  // The blanks around both texts are there to show that they are trimmed before storing.
  auto r = call("set_book_review",
                {{"bookUuid", "b1"}, {"userRating", " good "}, {"userComment", " fine "}});
  ASSERT_TRUE(r.ok) << r.json;
  auto stats = nlohmann::json::parse(r.json);
  EXPECT_EQ(stats["user_rating"], "good");
  EXPECT_EQ(stats["user_comment"], "fine");
  EXPECT_EQ(stats["total_read_seconds"], 0);
  // A search that may match only at position 0, so this is a starts-with check. It looks at the
  // raw text because parsing sorts the keys and would lose the replied field order.
  EXPECT_EQ(r.json.rfind("{\"last_read_at\":", 0), 0u) << r.json;
  auto published = notices();
  // One change gives one notice, which names the book both for the library list and for the
  // reading statistics.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["library_book_uuids"], nlohmann::json({"b1"}));
  EXPECT_EQ(published[0]["reading_statistics_book_uuids"], nlohmann::json({"b1"}));
}

TEST_F(BookStateCommandsTest, ReviewCases) {
  struct Case {
    nlohmann::json rating;
    nlohmann::json comment;
    bool ok;
    nlohmann::json stored_rating;  // or the error text
    nlohmann::json stored_comment;
  };
  // The cases share one book and run in order. The third sends null for both and follows a stored
  // "kept", so it proves that null clears the comment. "Good" is refused because ratings are
  // case-sensitive, and a comment of blanks is stored as null.
  const Case cases[] = {
      {"Good", nullptr, false, "invalid book rating", nullptr},
      {"", "kept", true, nullptr, "kept"},
      {nullptr, nullptr, true, nullptr, nullptr},
      {"bad", "  ", true, "bad", nullptr},
  };
  for (const auto& c : cases) {
    auto r = call("set_book_review",
                  {{"bookUuid", "b1"}, {"userRating", c.rating}, {"userComment", c.comment}});
    EXPECT_EQ(r.ok, c.ok) << r.json;
    if (!c.ok) {
      EXPECT_EQ(error_text(r), c.stored_rating.get<std::string>());
      continue;
    }
    auto stats = nlohmann::json::parse(r.json);
    EXPECT_EQ(stats["user_rating"], c.stored_rating) << r.json;
    EXPECT_EQ(stats["user_comment"], c.stored_comment) << r.json;
  }
  // The rating is valid here, so the unknown book is the one thing left to refuse.
  auto unknown = call("set_book_review", {{"bookUuid", "nope"}, {"userRating", "good"}});
  EXPECT_EQ(error_text(unknown), "book not found");
}

TEST_F(BookStateCommandsTest, FinishedState) {
  const int64_t now = static_cast<int64_t>(unix_now_secs());
  auto today = commands::local_date_of(now);
  ASSERT_TRUE(today);
  // A mark without a date is expected at the start of the local day, not at the moment of the
  // call.
  auto midnight = commands::local_midnight_timestamp(*today);
  ASSERT_TRUE(midnight);

  auto marked = call("set_book_finished_state", {{"bookUuid", "b1"}, {"isFinished", true}});
  ASSERT_TRUE(marked.ok) << marked.json;
  EXPECT_EQ(nlohmann::json::parse(marked.json)["finished_at"], *midnight);
  EXPECT_EQ(notices().size(), 1u);

  auto dated = call("set_book_finished_state", {{"bookUuid", "b1"},
                                                {"isFinished", true},
                                                {"finishedLocalDate", "2020-02-29"},
                                                {"userRating", "good"},
                                                {"userComment", "a"}});
  ASSERT_TRUE(dated.ok) << dated.json;
  auto leap = commands::local_midnight_timestamp({2020, 2, 29});
  EXPECT_EQ(nlohmann::json::parse(dated.json)["finished_at"], *leap);
  EXPECT_EQ(nlohmann::json::parse(dated.json)["user_rating"], "good");
  // Still one notice, although this call stored both a mark and a review. `notices()` hands over
  // what was published since it was last asked, so the earlier one is not counted again.
  EXPECT_EQ(notices().size(), 1u);

  // The date text is invalid, yet the call succeeds because dates are ignored when unmarking. No
  // review is sent, so "good" and "a" survive.
  auto cleared = call("set_book_finished_state",
                      {{"bookUuid", "b1"}, {"isFinished", false}, {"finishedLocalDate", "bad"}});
  ASSERT_TRUE(cleared.ok) << cleared.json;
  auto stats = nlohmann::json::parse(cleared.json);
  EXPECT_TRUE(stats["finished_at"].is_null());
  EXPECT_EQ(stats["user_rating"], "good");
  EXPECT_EQ(stats["user_comment"], "a");

  // A comment without a rating: the mark is set, and the comment is kept.
  auto comment_only = call(
      "set_book_finished_state",
      {{"bookUuid", "b1"}, {"isFinished", true}, {"userRating", nullptr}, {"userComment", "nice"}});
  ASSERT_TRUE(comment_only.ok) << comment_only.json;
  stats = nlohmann::json::parse(comment_only.json);
  // The "good" from the earlier call is gone: a review with any field given replaces both.
  EXPECT_TRUE(stats["user_rating"].is_null());
  EXPECT_EQ(stats["user_comment"], "nice");
}

TEST_F(BookStateCommandsTest, FinishedStateErrors) {
  struct Case {
    const char* book;
    nlohmann::json date;
    nlohmann::json rating;
    const char* error;
    const char* code;  // what the front end tells the user by
  };
  // The unknown book with a future date gets the date error, which shows that dates are checked
  // before the book is looked up. "2020-13-01" has no such month, and "29-02-2020" has its parts
  // in the wrong order.
  const Case cases[] = {
      {"b1", "2999-01-01", nullptr, "finished date cannot be in the future",
       "finished_date_in_future"},
      {"nope", "2999-01-01", nullptr, "finished date cannot be in the future",
       "finished_date_in_future"},
      {"b1", "2020-13-01", nullptr, "invalid local date", "invalid_local_date"},
      {"b1", "29-02-2020", nullptr, "invalid local date", "invalid_local_date"},
      {"nope", nullptr, nullptr, "book not found", "book_not_found"},
  };
  for (const auto& c : cases) {
    auto r = call("set_book_finished_state",
                  {{"bookUuid", c.book}, {"isFinished", true}, {"finishedLocalDate", c.date}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(error_text(r), c.error);
    EXPECT_EQ(error_code(r), c.code) << c.date;
  }
  // None of the refused calls may leave a row behind, not even those for the existing book.
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS TEXT) FROM book_stats"), "0");

  // The review step fails after the mark was stored: the mark stays, nothing
  // is published.
  auto r = call("set_book_finished_state",
                {{"bookUuid", "b1"}, {"isFinished", true}, {"userRating", "Great"}});
  EXPECT_EQ(error_text(r), "invalid book rating");
  EXPECT_EQ(error_code(r), "invalid_book_rating");
  EXPECT_TRUE(value("SELECT CAST(finished_at AS TEXT) FROM book_stats"));
  EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace bq::app::testing
