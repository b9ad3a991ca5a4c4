/*
 * Checks the tag-name rule by itself and then the row functions against a library database. The
 * table-driven test feeds raw names to the normaliser and compares either both resulting forms or
 * the error text. The fixture supplies books whose titles and reading times make the tie-breaks of
 * the orderings visible, and its helpers shorten writing tags and comparing lists. Several tests
 * alter rows with plain SQL between calls to reach states such as synced or soft-deleted.
 */
#include "core/db/rows/shelf/tag_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

// The length grows by the bytes of `piece`, not by characters.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(NormalizeTagName, CollapsesWhiteSpaceLowersAndLimitsBytes) {
  struct Case {
    std::string raw;
    std::string name;  // empty: the error below is expected
    std::string normalized;
    std::string error;
  };
  const std::string cjk40 = repeat("书", 40);  // 120 bytes
  // The ideographic space U+3000 and the no-break space U+00A0 both count as white space. The
  // Greek name must end in the final sigma, bytes CF 82, so lower-casing has to take the letter's
  // place in the word into account. The two-part name is 126 bytes raw and 60 + 1 + 59 = 120 once
  // collapsed, just within the limit.
  const std::vector<Case> cases = {
      {"Sci\t   Fi", "Sci Fi", "sci fi", ""},
      {"  \u3000Science\u00a0 FICTION\n ", "Science FICTION", "science fiction", ""},
      {"ΟΔΟΣ", "ΟΔΟΣ", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82", ""},
      {"Éclair", "Éclair", "éclair", ""},
      {cjk40, cjk40, cjk40, ""},
      {repeat("a", 120), repeat("a", 120), repeat("a", 120), ""},
      // The limit applies after collapsing.
      {"  " + repeat("a", 60) + " \t " + repeat("b", 59) + "  ",
       repeat("a", 60) + " " + repeat("b", 59), repeat("a", 60) + " " + repeat("b", 59), ""},
      {"", "", "", "tag name cannot be empty"},
      {" \t\u3000\u2003\n", "", "", "tag name cannot be empty"},
      {cjk40 + "书", "", "", "tag name is too long"},
      {repeat("a", 121), "", "", "tag name is too long"},
  };
  for (const auto& c : cases) {
    auto r = normalize_tag_name(c.raw);
    if (c.error.empty()) {
      // An ASSERT leaves the whole test, so a row with the wrong outcome also ends the loop; it
      // also guards the reads of `r` below.
      ASSERT_TRUE(r) << c.raw << ": " << r.error().display();
      EXPECT_EQ(r->name, c.name);
      EXPECT_EQ(r->normalized_name, c.normalized);
    } else {
      ASSERT_FALSE(r) << c.raw;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

class TagRowsTest : public test_support::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // 'Alpha' and 'alpha' are equal when case is ignored, which leaves the order of b2 and b3 to
    // their uuids. Only b4 has a reading time.
    exec(
        "INSERT INTO books (uuid, title) VALUES ('b1', 'beta'), ('b2', 'Alpha'), "
        "('b3', 'alpha'), ('b4', 'Gamma')");
    exec("INSERT INTO book_stats (book_uuid, last_read_at, updated_at) VALUES ('b4', 500, 0)");
  }

  // A failure is recorded and a blank tag returned, so the calling test carries on.
  BookTag upsert(std::string_view book, std::string_view name, int64_t now) {
    auto t = upsert_book_tag(conn_, book, name, now);
    EXPECT_TRUE(t) << t.error().chain();
    return t ? *t : BookTag{};
  }

  // Gives "book/name" strings, so one comparison covers both the filter and the order.
  static std::vector<std::string> names(const std::vector<BookTag>& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) out.push_back(t.book_uuid + "/" + t.name);
    return out;
  }
};

TEST_F(TagRowsTest, UpsertSharesOneRowPerNormalisedNameAndRevives) {
  const auto first = upsert("b1", "Science\t  Fiction", 100);
  EXPECT_EQ(first.name, "Science Fiction");
  EXPECT_EQ(first.normalized_name, "science fiction");
  EXPECT_EQ(first.created_at, 100);
  EXPECT_EQ(first.updated_at, 100);
  EXPECT_EQ(first.sync_status, "pending");
  EXPECT_EQ(first.uuid.size(), 36u);

  // Fills each column that the next upsert must either reset or leave alone.
  exec(
      "UPDATE book_tags SET sync_status = 'synced', last_synced_at = 150, "
      "last_sync_error = 'x', deleted_at = 160");
  const auto again = upsert("b1", "SCIENCE FICTION", 200);
  // The uuid, created_at 100 and last_synced_at 150 survive, while the deletion mark and the error
  // are cleared. updated_at is the larger of 200 and 100 + 1.
  EXPECT_EQ(again, (BookTag{first.uuid, "b1", "SCIENCE FICTION", "science fiction", 100, 200,
                            std::nullopt, "pending", 150, std::nullopt}));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_tags"), 1);
  EXPECT_EQ(get_book_tag_by_uuid(conn_, first.uuid).value(), again);

  // The same name on another book is a row of its own.
  EXPECT_NE(upsert("b2", "science fiction", 300).uuid, first.uuid);
}

TEST_F(TagRowsTest, UpsertRefusesMissingBooksAndBadNamesWithoutWriting) {
  auto r = upsert_book_tag(conn_, "nope", "Fine", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "book not found");
  r = upsert_book_tag(conn_, "b1", " \t ", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "tag name cannot be empty");
  // Covers both refusals above: neither left a row behind.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM book_tags"), 0);
}

TEST_F(TagRowsTest, ListingsFilterAndOrderAsDocumented) {
  upsert("b2", "beta", 10);
  upsert("b1", "Zed", 20);
  upsert("b1", "alpha", 30);
  upsert("b1", "Beta", 40);
  const auto removed = upsert("b1", "gone", 5);
  // Moving updated_at from 5 to 50 puts the deleted tag last among the unsynced ones, after 30 and
  // 40.
  exec(fmt::format("UPDATE book_tags SET deleted_at = 50, updated_at = 50 WHERE uuid = '{}'",
                   removed.uuid));
  exec("UPDATE book_tags SET sync_status = 'synced' WHERE name = 'Zed'");

  EXPECT_EQ(names(select_book_tags(conn_, "b1").value()),
            (std::vector<std::string>{"b1/alpha", "b1/Beta", "b1/Zed"}));
  // "Beta" and "beta" share a normalised name, so the book uuid decides between b1 and b2.
  EXPECT_EQ(names(list_book_tags_rows(conn_).value()),
            (std::vector<std::string>{"b1/alpha", "b1/Beta", "b2/beta", "b1/Zed"}));
  // Soft-deleted but still pending is listed; synced is not.
  EXPECT_EQ(names(list_unsynced_book_tags(conn_, "b1").value()),
            (std::vector<std::string>{"b1/alpha", "b1/Beta", "b1/gone"}));
  // The star opens the Result; what is tested is whether the optional inside holds a row.
  EXPECT_FALSE(*get_book_tag(conn_, "b1", "Beta"));  // expects the normalised name
  EXPECT_TRUE(*get_book_tag(conn_, "b1", "gone"));
}

TEST_F(TagRowsTest, BooksWithTagOrderByReadingThenTitleAndSkipMissingBooks) {
  for (const char* book : {"b1", "b2", "b3", "b4"}) upsert(book, "Shelf A", 10);
  exec("INSERT INTO books (uuid, title) VALUES ('b5', 'Orphan')");
  upsert("b5", "shelf a", 10);
  // With its book row gone, b5 has nothing to join to.
  exec("DELETE FROM books WHERE uuid = 'b5'");
  exec("UPDATE book_tags SET deleted_at = 20 WHERE book_uuid = 'b1'");

  auto rows = list_books_with_tags(conn_, "  SHELF   a ");
  ASSERT_TRUE(rows) << rows.error().chain();
  std::vector<std::string> books;
  for (const auto& [tag, book] : *rows) {
    EXPECT_EQ(tag.book_uuid, book.uuid);
    books.push_back(book.uuid);
  }
  // b4 leads with reading time 500. b2 and b3 both count as 0 and tie on title, so the uuid orders
  // them; b1 is absent because its tag is soft-deleted.
  EXPECT_EQ(books, (std::vector<std::string>{"b4", "b2", "b3"}));

  // A blank name is an error, not an empty list.
  auto blank = list_books_with_tags(conn_, "");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "tag name cannot be empty");
}

}  // namespace
}  // namespace bq::db
