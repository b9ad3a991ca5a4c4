/*
 * Runs apply_book_metadata and update_book_metadata against a single row, b1, and reads the
 * outcome back with SQL. Tests of the first pass their own time and look at the stored columns and
 * the upload queue. Tests of the second go through its transaction, so they also see the time
 * stamp, the cover selection, the recorded intent and the local-only rule. Metadata left out of a
 * call is a request to clear it, except for the title, which explains the sparse structs below.
 */
#include "core/library/books/book_metadata.h"

#include <gtest/gtest.h>

#include "core/library/books/books_test_support.h"
#include "core/utils/unix_clock.h"

namespace bq::library::books {
namespace {

// The row starts with its descriptive and cover columns filled and a cover source of "native", so
// a cleared or kept value can be told from one that was never there.
class BookMetadataTest : public test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    exec(
        "INSERT INTO books(uuid, title, path, author, publisher, description, cover_path, "
        "cover_sha256, cover_mime, cover_source_type, added_at, updated_at) VALUES "
        "('b1', 'Old', 'p', 'Ann', 'Pub', 'Desc', 'covers/b1/c.jpg', 'abc', 'image/jpeg', "
        "'native', 1, 1)");
  }
};

// The blank title falls back to the stored "Old", while " Bea " is stored trimmed. With no cover
// path the source type becomes the word "none" rather than NULL, so it is checked apart from the
// five NULL columns. The time 50 is stored as passed: moving a stamp forward is the work of
// update_book_metadata.
TEST_F(BookMetadataTest, FieldsNotGivenAreCleared) {
  db::BookMetadata only_author;
  only_author.title = "   ";
  only_author.author = " Bea ";
  auto title = apply_book_metadata(conn_, "b1", only_author, 50);
  ASSERT_TRUE(title) << title.error().chain();
  EXPECT_EQ(*title, "Old");
  EXPECT_EQ(text("SELECT author FROM books"), "Bea");
  EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE publisher IS NULL AND description IS NULL "
                  "AND cover_path IS NULL AND cover_sha256 IS NULL AND cover_mime IS NULL"),
            1);
  EXPECT_EQ(text("SELECT cover_source_type FROM books"), "none");
  EXPECT_EQ(count("SELECT updated_at FROM books"), 50);
  EXPECT_EQ(queued("cloud_book"), std::vector<std::string>{"b1"});
}

TEST_F(BookMetadataTest, CoverSourceType) {
  struct Case {
    const char* path;
    std::optional<std::string> type;
    const char* stored;
  };
  // With no type given, the path decides: c.jpg equals the stored path and keeps "native", while
  // d.jpg differs and becomes "manual". A given type is stored as it is, whatever the path.
  const Case cases[] = {
      {"covers/b1/c.jpg", std::nullopt, "native"},
      {"covers/b1/d.jpg", std::nullopt, "manual"},
      {"covers/b1/e.jpg", "generated", "generated"},
  };
  for (const auto& c : cases) {
    // The choice compares against the stored path, so the row is put back before each case;
    // otherwise the second case would leave d.jpg and "manual" for the third.
    exec("UPDATE books SET cover_path = 'covers/b1/c.jpg', cover_source_type = 'native'");
    db::BookMetadata metadata;
    metadata.cover_path = c.path;
    metadata.cover_source_type = c.type;
    ASSERT_TRUE(apply_book_metadata(conn_, "b1", metadata, 5));
    EXPECT_EQ(text("SELECT cover_source_type FROM books"), c.stored) << c.path;
  }
  EXPECT_EQ(apply_book_metadata(conn_, "nope", {}, 5).error().display(), "The book was not found.");
}

TEST_F(BookMetadataTest, AReplacedCoverIsSelectedAndWaitsForPublication) {
  exec(
      "INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.provider_preset', "
      "'\"webdav\"')");
  db::BookMetadata metadata;
  metadata.title = "Old";
  metadata.cover_path = "covers/b1/new.png";
  metadata.cover_sha256 = "def";
  metadata.cover_mime = "image/png";
  metadata.cover_source_type = "manual";
  ASSERT_TRUE(update_book_metadata(conn_, "b1", metadata));
  EXPECT_EQ(text("SELECT json_extract(selection_json, '$.source') || ' ' || "
                 "json_extract(selection_json, '$.object.sha256') || ' ' || local_path FROM "
                 "book_cover_selections"),
            "manual def covers/b1/new.png");
  EXPECT_EQ(count("SELECT pending FROM cloud_book_cover_receipts WHERE book_uuid='b1'"), 1);

  // A title edit leaves the cover selection as it was.
  exec("DELETE FROM book_cover_selections");
  // The cover fields still hold the values just stored, so the cover columns match before and
  // after the edit. With the table emptied first, a needless save would show up as a new row.
  metadata.title = "New";
  ASSERT_TRUE(update_book_metadata(conn_, "b1", metadata));
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_cover_selections"), 0);
}

// An edit made while the book's metadata is stamped later than this
// computer's clock (the clock was set back, or another device's newer
// edit came) is stamped past it, so that the replaced title does not come
// back from the account over it.
TEST_F(BookMetadataTest, AnEditAfterTheClockWentBackStaysTheNewest) {
  const int64_t ahead = static_cast<int64_t>(unix_now_secs()) + 3600;
  exec("UPDATE books SET updated_at = " + std::to_string(ahead));
  db::BookMetadata metadata;
  metadata.title = "New";
  auto book = update_book_metadata(conn_, "b1", metadata);
  ASSERT_TRUE(book) << book.error().chain();
  EXPECT_EQ(book->title, "New");
  EXPECT_EQ(book->updated_at, ahead + 1);
  exec("UPDATE books SET updated_at = 5");
  book = update_book_metadata(conn_, "b1", metadata);
  ASSERT_TRUE(book) << book.error().chain();
  // With the old stamp at 5 the clock wins again. Since ahead was the starting time plus 3600, the
  // new stamp must lie between that start and an hour later.
  EXPECT_GE(book->updated_at, ahead - 3600);
  EXPECT_LT(book->updated_at, ahead);
}

TEST_F(BookMetadataTest, UpdateCommitsWithOneIntentNamingTheBook) {
  db::BookMetadata metadata;
  metadata.title = "New";
  auto book = update_book_metadata(conn_, "b1", metadata);
  ASSERT_TRUE(book) << book.error().chain();
  EXPECT_EQ(book->title, "New");
  auto recorded = intents();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].entity_keys, std::vector<std::string>{"book:b1"});
  EXPECT_FALSE(conn_.in_transaction());
}

// The rule is weighed on both sides of the author change, so the same call can shut a book out and
// let it back in. The title is left out and stays "Old". After both edits one catalogue entry is
// queued.
TEST_F(BookMetadataTest, AnAuthorRuleMakesTheBookLocalOnly) {
  add_rule("author", "Secret");
  db::BookMetadata metadata;
  metadata.author = "Secret";
  ASSERT_TRUE(update_book_metadata(conn_, "b1", metadata));
  EXPECT_TRUE(excluded("b1"));
  metadata.author = "Open";
  ASSERT_TRUE(update_book_metadata(conn_, "b1", metadata));
  EXPECT_FALSE(excluded("b1"));
  EXPECT_EQ(queued("cloud_book").size(), 1u);
}

}  // namespace
}  // namespace bq::library::books
