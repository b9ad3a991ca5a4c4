/*
 * Drives the highlight commands through their JSON interface and checks replies, error texts and
 * notices together. Reading the notices also empties them, so a check covers what was published
 * since the one before. The first test follows one highlight from creation to removal, and its
 * steps depend on each other.
 */
#include <gtest/gtest.h>

#include "app/commands/book_command_test_support.h"

namespace bq::app::testing {
namespace {

class BookHighlightCommandsTest : public BookCommandTest {
 protected:
  // All tests start with book b1 and no highlights; the uuid nope therefore stands for a missing
  // book.
  void SetUp() override {
    BookCommandTest::SetUp();
    add_book("b1");
  }

  // Builds a complete payload; tests that need a missing field write their own.
  nlohmann::json payload(const char* range, const char* color) {
    return {{"cfi_range", range}, {"text", "quoted"}, {"color", color}, {"source_type", "reader"}};
  }
};

TEST_F(BookHighlightCommandsTest, CreateRestyleClearAndPage) {
  // With no matching ranges the command creates a highlight at the payload's range.
  auto created =
      call("apply_book_highlight_appearance", {{"bookUuid", "b1"},
                                               {"payload", payload("epubcfi(/6/2)", "yellow")},
                                               {"matchingCfiRanges", nlohmann::json::array()}});
  ASSERT_TRUE(created.ok) << created.json;
  auto stored = nlohmann::json::parse(created.json);
  ASSERT_EQ(stored.size(), 1u);
  // Compares the raw text because parsing would lose the key order: uuid must be the first key of
  // a highlight.
  EXPECT_EQ(created.json.substr(0, 10), "[{\"uuid\":\"");
  auto published = notices();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["highlight_book_uuids"], nlohmann::json({"b1"}));
  EXPECT_TRUE(published[0]["ai_profile_changed"]);
  // A highlight change must not be reported as a change of the book itself.
  EXPECT_TRUE(published[0]["library_book_uuids"].empty());

  // The same look again changes nothing and says nothing.
  auto same = call("apply_book_highlight_appearance", {{"bookUuid", "b1"},
                                                       {"payload", payload("ignored", "yellow")},
                                                       {"matchingCfiRanges", {"epubcfi(/6/2)"}}});
  EXPECT_EQ(same.json, "[]");
  EXPECT_TRUE(notices().empty());

  // The match works in spite of the blanks around the range, and the payload's own range is not
  // used when a matching range is given.
  auto blue = call("apply_book_highlight_appearance", {{"bookUuid", "b1"},
                                                       {"payload", payload("ignored", "blue")},
                                                       {"matchingCfiRanges", {" epubcfi(/6/2) "}}});
  ASSERT_TRUE(blue.ok) << blue.json;
  EXPECT_EQ(nlohmann::json::parse(blue.json)[0]["color"], "blue");
  EXPECT_EQ(notices().size(), 1u);

  auto page = call("get_book_highlights_page", {{"bookUuid", "b1"}, {"cursor", nullptr}});
  ASSERT_TRUE(page.ok) << page.json;
  auto body = nlohmann::json::parse(page.json);
  EXPECT_EQ(body["items"].size(), 1u);
  EXPECT_EQ(body["projection_revision"], "b1:v2");
  EXPECT_EQ(body["effective_block_size"], 100);
  // In the page reply the items start with created_at, not with uuid as in the other replies, so
  // the raw text is checked again.
  EXPECT_EQ(page.json.substr(0, 24), "{\"items\":[{\"created_at\":");

  // A list holding only blank ranges is not the same as an empty list: it matches nothing and does
  // not fall back to the selection, so the highlight survives.
  auto cleared = call("clear_book_highlight_selection", {{"bookUuid", "b1"},
                                                         {"selectionCfiRange", "epubcfi(/6/2)"},
                                                         {"matchingCfiRanges", {"  ", ""}}});
  EXPECT_EQ(cleared.json, "[]");
  // The empty list now lets the selection range find the highlight.
  cleared =
      call("clear_book_highlight_selection", {{"bookUuid", "b1"},
                                              {"selectionCfiRange", "epubcfi(/6/2)"},
                                              {"matchingCfiRanges", nlohmann::json::array()}});
  ASSERT_TRUE(cleared.ok) << cleared.json;
  auto removed = nlohmann::json::parse(cleared.json);
  ASSERT_EQ(removed.size(), 1u);
  // The reply shows the row as it was before the removal, so it carries no deletion time yet.
  EXPECT_TRUE(removed[0]["deleted_at"].is_null());
  EXPECT_EQ(notices().size(), 1u);
  // The book still exists, so the list is empty instead of an error.
  EXPECT_EQ(call("get_book_highlights", {{"bookUuid", "b1"}}).json, "[]");
}

TEST_F(BookHighlightCommandsTest, SingleRemovals) {
  // Rows are inserted directly so that the uuids, ranges and times are known.
  sql("INSERT INTO book_highlights(uuid, book_uuid, cfi_range, text, color, created_at, "
      "updated_at) VALUES('h1', 'b1', 'r1', 't', 'yellow', 1, 1), "
      "('h2', 'b1', 'r2', 't', 'yellow', 2, 2)");
  auto listed = call("get_book_highlights", {{"bookUuid", "b1"}});
  ASSERT_TRUE(listed.ok);
  auto rows = nlohmann::json::parse(listed.json);
  ASSERT_EQ(rows.size(), 2u);
  // h1 has the earlier creation time, 1 against 2, and comes first.
  EXPECT_EQ(rows[0]["uuid"], "h1");

  EXPECT_EQ(call("delete_book_highlight_by_uuid", {{"highlightUuid", "h1"}}).json, "null");
  auto published = notices();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["highlight_book_uuids"], nlohmann::json({"b1"}));
  // Deleting h1 a second time and deleting an unknown uuid both succeed silently: neither was
  // live, so nobody is told.
  for (const char* uuid : {"h1", "unknown"}) {
    EXPECT_EQ(call("delete_book_highlight_by_uuid", {{"highlightUuid", uuid}}).json, "null");
    EXPECT_TRUE(notices().empty()) << uuid;
  }

  // The range is trimmed before the lookup, so this finds r2; the repeat below finds nothing left
  // to remove.
  EXPECT_EQ(call("delete_book_highlight", {{"bookUuid", "b1"}, {"cfiRange", " r2 "}}).json, "null");
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_EQ(call("delete_book_highlight", {{"bookUuid", "b1"}, {"cfiRange", "r2"}}).json, "null");
  EXPECT_TRUE(notices().empty());
}

TEST_F(BookHighlightCommandsTest, Errors) {
  struct Case {
    const char* command;
    nlohmann::json payload;
    std::string error;
  };
  // The cases are errors that the commands report after their arguments were read. The first needs
  // the empty matching list, because only then is the payload's own range required.
  const std::vector<Case> cases = {
      {"apply_book_highlight_appearance",
       {{"bookUuid", "b1"},
        {"payload", {{"text", "t"}, {"color", "yellow"}, {"source_type", "reader"}}},
        {"matchingCfiRanges", nlohmann::json::array()}},
       "highlight cfi_range is required"},
      {"apply_book_highlight_appearance",
       {{"bookUuid", "b1"},
        {"payload", {{"text", "t"}, {"color", "navy"}}},
        {"matchingCfiRanges", {"r"}}},
       "invalid highlight RGB color"},
      {"apply_book_highlight_appearance",
       {{"bookUuid", "nope"},
        {"payload", {{"text", "t"}, {"color", "blue"}}},
        {"matchingCfiRanges", {"r"}}},
       "book not found"},
      {"delete_book_highlight", {{"bookUuid", "nope"}, {"cfiRange", "r"}}, "book not found"},
      {"clear_book_highlight_selection",
       {{"bookUuid", "nope"}, {"selectionCfiRange", "r"}, {"matchingCfiRanges", {"r"}}},
       "book not found"},
      {"get_book_highlights", {{"bookUuid", "nope"}}, "book not found"},
      {"get_book_highlights_page",
       {{"bookUuid", "b1"}, {"cursor", "!!"}},
       "invalid highlight list cursor"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(error_text(r), c.error) << c.command;
  }
  // A wrongly typed argument fails earlier, while it is read, and the message names the argument.
  auto not_array =
      call("clear_book_highlight_selection",
           {{"bookUuid", "b1"}, {"selectionCfiRange", "r"}, {"matchingCfiRanges", "r"}});
  EXPECT_NE(not_array.json.find("invalid args `matchingCfiRanges`"), std::string::npos);
  // The colour is a required field. The payload is read before the matching ranges, so it is the
  // argument that gets named.
  auto no_color =
      call("apply_book_highlight_appearance",
           {{"bookUuid", "b1"}, {"payload", {{"text", "t"}}}, {"matchingCfiRanges", {}}});
  EXPECT_NE(no_color.json.find("invalid args `payload`"), std::string::npos);
  // None of the failed commands may have published anything.
  EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace bq::app::testing
