/*
 * Exercises the bookmark commands through call on a library with one book, checking stored values,
 * raw JSON text, notices and error texts. Reading the notices also clears them, so a check covers
 * just the calls since the previous one.
 */
#include <gtest/gtest.h>

#include "app/commands/book_command_test_support.h"

namespace bq::app::testing {
namespace {

class BookBookmarkCommandsTest : public BookCommandTest {
 protected:
  void SetUp() override {
    BookCommandTest::SetUp();
    add_book("b1");
  }
};

// Runs one bookmark through save, list, delete and a second delete.
TEST_F(BookBookmarkCommandsTest, SaveListAndDelete) {
  auto saved = call(
      "upsert_book_bookmark",
      {{"bookUuid", "b1"}, {"payload", {{"cfi", " /6/4 "}, {"href", "   "}, {"percentage", 50}}}});
  ASSERT_TRUE(saved.ok) << saved.json;
  auto row = nlohmann::json::parse(saved.json);
  EXPECT_EQ(row["cfi"], "/6/4");
  EXPECT_TRUE(row["href"].is_null());
  // Looks at the raw text because parsed JSON treats 50 and 50.0 as equal; the integer sent must
  // be written as a floating-point number.
  EXPECT_NE(saved.json.find("\"percentage\":50.0"), std::string::npos) << saved.json;
  auto published = notices();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["bookmark_book_uuids"], nlohmann::json({"b1"}));
  EXPECT_TRUE(published[0]["library_book_uuids"].empty());

  auto list = call("get_book_bookmarks", {{"bookUuid", "b1"}});
  ASSERT_TRUE(list.ok);
  EXPECT_EQ(nlohmann::json::parse(list.json).size(), 1u);
  // The first ten characters show that uuid is the first key written. Parsing would hide this,
  // since nlohmann::json sorts object keys.
  EXPECT_EQ(list.json.substr(0, 10), "[{\"uuid\":\"");

  // The trailing spaces are trimmed before matching, so this finds the bookmark saved as "/6/4".
  auto removed = call("delete_book_bookmark", {{"bookUuid", "b1"}, {"cfi", "/6/4  "}});
  ASSERT_TRUE(removed.ok);
  EXPECT_EQ(removed.json, "null");
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_EQ(call("get_book_bookmarks", {{"bookUuid", "b1"}}).json, "[]");

  // Deleting an absent bookmark succeeds, but must publish nothing.
  auto again = call("delete_book_bookmark", {{"bookUuid", "b1"}, {"cfi", "/6/4"}});
  EXPECT_EQ(again.json, "null");
  EXPECT_TRUE(notices().empty());
}

TEST_F(BookBookmarkCommandsTest, Errors) {
  struct Case {
    const char* command;
    nlohmann::json payload;
    std::string error;
  };
  // The first two cases share a blank cfi and differ in the book, which fixes the order of checks:
  // an unknown book is reported before the cfi is looked at.
  const std::vector<Case> cases = {
      {"upsert_book_bookmark",
       {{"bookUuid", "nope"}, {"payload", {{"cfi", " "}}}},
       "book not found"},
      {"upsert_book_bookmark",
       {{"bookUuid", "b1"}, {"payload", {{"cfi", " "}}}},
       "bookmark cfi is required"},
      {"delete_book_bookmark", {{"bookUuid", "nope"}, {"cfi", "x"}}, "book not found"},
      {"get_book_bookmarks", {{"bookUuid", "nope"}}, "book not found"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(error_text(r), c.error) << c.command;
  }
  // Payload errors fail the argument before the body runs.
  for (const nlohmann::json& payload : {nlohmann::json{{"href", "x"}}, nlohmann::json{{"cfi", 5}},
                                        nlohmann::json{{"cfi", "a"}, {"percentage", "half"}}}) {
    // The payloads lack cfi, give it as a number, or give percentage as text.
    auto r = call("upsert_book_bookmark", {{"bookUuid", "b1"}, {"payload", payload}});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.json.find("invalid args `payload`"), std::string::npos) << r.json;
  }
  // Covers both loops: no failed call may have announced a change.
  EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace bq::app::testing
