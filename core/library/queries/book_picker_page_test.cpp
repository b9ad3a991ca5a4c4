/*
 * Exercises the book picker query against a test database: matching, title order, paging and the
 * refusal of cursors. Each test fills the books table through the base fixture's helpers and asks
 * for pages through the fixture's page method, which forwards to get_book_picker_page on the
 * shared connection. Paging tests feed next_cursor from one result into the next call, so they
 * cover encoding and decoding as well.
 */
#include "core/library/queries/book_picker_page.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/library/queries/cursor_codec.h"
#include "core/library/queries/queries_test_support.h"

namespace bq::library::queries {
namespace {

using test_support::uuids;

class BookPickerPageTest : public test_support::QueriesTest {
 protected:
  // Without a cursor the first page is returned.
  Result<LibraryBookPage> page(std::string_view query,
                               std::optional<std::string> cursor = std::nullopt) {
    return get_book_picker_page(conn_, query, cursor);
  }
};

// All three blank queries trim to nothing, so no search condition is added. The revision "4:4" is
// four books with 4 as the newest updated_at.
TEST_F(BookPickerPageTest, BlankQueryListsTheWholeLibraryInTitleOrder) {
  add_book("u3", "banana", 1);
  add_book("u1", "Cherry", 2);
  add_book("u2", "Apple", 3);
  add_book("u0", "BANANA", 4);
  for (std::string_view query : {"", "   ", "\t \n"}) {
    auto result = page(query);
    ASSERT_TRUE(result) << result.error().chain();
    // Equal titles ignoring ASCII case fall back to the uuid.
    EXPECT_EQ(uuids(*result), (std::vector<std::string>{"u2", "u0", "u3", "u1"})) << query;
    EXPECT_FALSE(result->has_more);
    EXPECT_FALSE(result->next_cursor);
    EXPECT_EQ(result->projection_revision, "4:4");
    EXPECT_EQ(result->effective_block_size, 120u);
    EXPECT_EQ(result->lookahead_block_count, 1u);
  }
}

// Each literal match has a near miss that a live wildcard would let in: an unescaped "e_c" would
// also find "snakexcase", and an unescaped "k\s" would read as "ks" and find "backslash". The last
// book shows that the author column is searched too.
TEST_F(BookPickerPageTest, WildcardsAndBackslashMatchLiterally) {
  add_book("pct", "100% sure", 1);
  add_book("nopct", "100 sure", 2);
  add_book("under", "snake_case", 3);
  add_book("nounder", "snakexcase", 4);
  add_book("slash", "back\\slash", 5);
  add_book("noslash", "backslash", 6);
  add_book("by-author", "Untitled", 7, 0, false, "Ann 50% Lee");
  struct Case {
    std::string_view query;
    std::vector<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"%", {"pct", "by-author"}},
           {"0% s", {"pct"}},
           {"_", {"under"}},
           {"e_c", {"under"}},
           {"\\", {"slash"}},
           {"k\\s", {"slash"}},
           {"ann 50%", {"by-author"}},
       }) {
    auto result = page(c.query);
    ASSERT_TRUE(result) << result.error().chain();
    auto got = uuids(*result);
    // Both sides are sorted because the cases are about which books match, not their order.
    std::sort(got.begin(), got.end());
    auto expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << c.query;
  }
}

// "ÉCOLE" is lowered to "école" before the search, while the stored title keeps its capital É,
// which LIKE does not fold. So either spelling of the query finds only the lower-case title.
TEST_F(BookPickerPageTest, MatchingIgnoresAsciiCaseOnly) {
  add_book("upper", "ÉCOLE", 1);
  add_book("lower", "école", 2);
  add_book("ascii", "Harbour", 3);
  struct Case {
    std::string_view query;
    std::vector<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {"harb", {"ascii"}},
           {"HARB", {"ascii"}},
           // The query is lower-cased, and LIKE folds ASCII letters only.
           {"école", {"lower"}},
           {"ÉCOLE", {"lower"}},
       }) {
    auto result = page(c.query);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(uuids(*result), c.expected) << c.query;
  }
}

TEST_F(BookPickerPageTest, CursorContinuesBetweenEqualTitlesAndAcrossSpellings) {
  // 125 books, most of them with the same title in two letter cases.
  for (int i = 0; i < 125; ++i) {
    // The three-digit padding makes the text order of the uuids equal the order of i. Odd numbers
    // get "Harry", which is why the last title on the first page, at b119, has that spelling.
    add_book(fmt::format("b{:03}", i), i % 2 ? "Harry" : "HARRY", i);
  }
  // "Zed" doesn't match the query but still counts in the revision, which covers the whole table:
  // 126 books, newest 200.
  add_book("other", "Zed", 200);
  auto first = page("  HARRY ");
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_EQ(first->items.size(), 120u);
  ASSERT_TRUE(first->has_more);
  ASSERT_TRUE(first->next_cursor);
  auto cursor = decode_book_picker_cursor(*first->next_cursor);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->query, "harry");
  EXPECT_EQ(cursor->last_uuid, "b119");
  EXPECT_EQ(cursor->last_title, "Harry");
  EXPECT_EQ(cursor->revision, "126:200");

  // The query is typed differently from the first request but normalizes to the same "harry", so
  // the cursor is accepted. Rows after b119 follow by uuid although their titles alternate in
  // case.
  auto second = page("harry", first->next_cursor);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(uuids(*second), (std::vector<std::string>{"b120", "b121", "b122", "b123", "b124"}));
  EXPECT_FALSE(second->has_more);
  EXPECT_FALSE(second->next_cursor);
}

// 120 rows fill the block without an extra row, so there is no further page; the 121st book is
// what sets has_more.
TEST_F(BookPickerPageTest, ExactlyOneBlockHasNoMore) {
  for (int i = 0; i < 120; ++i) add_book(fmt::format("b{:03}", i), "T", i);
  auto result = page("");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->items.size(), 120u);
  EXPECT_FALSE(result->has_more);
  add_book("b120", "T", 120);
  result = page("");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->items.size(), 120u);
  EXPECT_TRUE(result->has_more);
}

TEST_F(BookPickerPageTest, StaleAndInvalidCursors) {
  // 121 books are the fewest that give a first page with a cursor.
  for (int i = 0; i < 121; ++i) add_book(fmt::format("b{:03}", i), "T", i);
  auto first = page("t");
  ASSERT_TRUE(first && first->next_cursor);

  auto other_query = page("tt", first->next_cursor);
  ASSERT_FALSE(other_query);
  EXPECT_EQ(other_query.error().display(), "book picker cursor is stale");

  // A newer updated_at moves the revision as well as a new book does.
  exec("UPDATE books SET updated_at = 1000 WHERE uuid = 'b000'");
  // The count stays at 121 here; only the newest updated_at changes, from 120 to 1000.
  auto touched = page("t", first->next_cursor);
  ASSERT_FALSE(touched);
  EXPECT_EQ(touched.error().display(), "book picker cursor is stale");
  auto fresh = page("t");
  ASSERT_TRUE(fresh && fresh->next_cursor);
  // An updated_at of 5 leaves the maximum at 1000, so it is the count going from 121 to 122 that
  // makes the cursor stale.
  add_book("new", "T", 5);
  auto added = page("t", fresh->next_cursor);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "book picker cursor is stale");

  // The well-formed parts below use the current revision, so a refusal comes from the text's form
  // and not from staleness.
  auto current = book_picker_revision(conn_);
  ASSERT_TRUE(current);
  const std::string revision = *current;
  // In order: characters outside the alphabet, added padding, missing fields, an array in place of
  // the object, and text after the object.
  for (const std::string& text : {
           std::string("not base64!"),
           *fresh->next_cursor + "=",
           base64url_encode("{\"query\":\"t\"}"),
           base64url_encode(fmt::format(R"(["t","T","b001","{}"])", revision)),
           base64url_encode(fmt::format(R"({{"query":"t","last_title":"T","last_uuid":"b001",)"
                                        R"("revision":"{}"}} x)",
                                        revision)),
       }) {
    auto result = page("t", text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().display(), "invalid book picker cursor") << text;
  }

  // Any key order, unknown keys ignored.
  auto reordered =
      page("t", base64url_encode(fmt::format(R"({{"revision":"{}","extra":1,"last_uuid":"b001",)"
                                             R"("last_title":"T","query":"t"}})",
                                             revision)));
  ASSERT_TRUE(reordered) << reordered.error().chain();
  // The cursor stands at title "T" and uuid b001, so the next row among the equal titles is b002.
  EXPECT_EQ(reordered->items.front().uuid, "b002");
}

}  // namespace
}  // namespace bq::library::queries
