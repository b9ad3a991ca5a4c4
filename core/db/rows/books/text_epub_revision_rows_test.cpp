/*
 * Checks the revision rows and the cover marks against a test database, through the public
 * functions and through direct SQL where a state has to be forced or inspected. Within each test
 * the steps build on the rows left by earlier ones, so their order matters.
 */
#include "core/db/rows/books/text_epub_revision_rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/row_test_support.h"

namespace bq::db {
namespace {

using test_support::LibraryTest;
using R = TextEpubConverterRevision;

class TextEpubRevisionRowsTest : public LibraryTest {};

// Walks one book through the revisions and back to the default, so each write after the first has
// to replace or remove an existing row.
TEST_F(TextEpubRevisionRowsTest, RevisionsRoundTripAndV3IsNoRow) {
  EXPECT_EQ(get_text_epub_revision(conn_, "b1").value(), R::kV3);
  ASSERT_TRUE(set_text_epub_revision(conn_, "b1", R::kTxtV4, 10));
  ASSERT_TRUE(set_text_epub_revision(conn_, "b1", R::kTxtV5, 20));
  // The two columns are joined without a separator: "txt-v5" followed by 20 shows that both were
  // replaced.
  EXPECT_EQ(text("SELECT revision || updated_at FROM text_epub_revisions"), "txt-v520");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM text_epub_revisions"), 1);
  EXPECT_EQ(get_text_epub_revision(conn_, "b1").value(), R::kTxtV5);
  ASSERT_TRUE(set_text_epub_revision(conn_, "b1", R::kMarkdownV4, 30));
  EXPECT_EQ(get_text_epub_revision(conn_, "b1").value(), R::kMarkdownV4);
  ASSERT_TRUE(set_text_epub_revision(conn_, "b1", R::kMarkdownV5, 35));
  EXPECT_EQ(text("SELECT revision FROM text_epub_revisions"), "markdown-v5");
  EXPECT_EQ(get_text_epub_revision(conn_, "b1").value(), R::kMarkdownV5);
  ASSERT_TRUE(set_text_epub_revision(conn_, "b1", R::kV3, 40));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM text_epub_revisions"), 0);
  EXPECT_EQ(get_text_epub_revision(conn_, "b1").value(), R::kV3);
  // Deleting when no row is left still succeeds.
  EXPECT_TRUE(delete_text_epub_revision(conn_, "b1"));

  // Direct SQL gets past the setter, which could not store this upper-case name.
  exec("INSERT INTO text_epub_revisions (book_uuid, revision) VALUES ('b2', 'TXT-V4')");
  auto bad = get_text_epub_revision(conn_, "b2");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "unsupported text EPUB converter revision: TXT-V4");
}

TEST_F(TextEpubRevisionRowsTest, GeneratedCoverRefreshMarks) {
  exec(
      "INSERT INTO books (uuid, title, author, cover_path, cover_sha256, cover_source_type) "
      "VALUES ('b1', 'Old', 'A', 'c.png', 'd1', 'generated')");
  // Stays fixed as the earlier state for every case below.
  const LibraryBook before = get_book(conn_, "b1").value().value();
  const auto marks = [&] { return integer("SELECT COUNT(*) FROM generated_cover_refreshes"); };

  struct Case {
    std::string change;
    int64_t marked;
  };
  // Marks are not cleared between cases. The second New case starts with one mark and must still
  // count one, and the redrawn case must take that mark away; the last case likewise removes the
  // mark left by the absent author.
  const Case cases[] = {
      {"", 0},                                             // nothing changed
      {"title = 'New'", 1},                                // stale generated cover
      {"title = 'New'", 1},                                // marked once
      {"title = 'New', cover_sha256 = 'd2'", 0},           // redrawn
      {"title = 'New', cover_source_type = 'manual'", 0},  // replaced by an upload
      {"author = NULL", 1},                                // absent differs from present
      {"cover_path = NULL", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // Restores only the book, so that each change is measured against `before`.
    exec(
        "UPDATE books SET title = 'Old', author = 'A', cover_path = 'c.png', "
        "cover_sha256 = 'd1', cover_source_type = 'generated' WHERE uuid = 'b1'");
    // An empty change would leave SET without an assignment, which is invalid SQL.
    if (!c.change.empty()) exec(fmt::format("UPDATE books SET {} WHERE uuid = 'b1'", c.change));
    ASSERT_TRUE(set_generated_cover_refresh(conn_, before));
    EXPECT_EQ(marks(), c.marked);
  }

  LibraryBook vanished = before;
  vanished.uuid = "gone";
  EXPECT_TRUE(set_generated_cover_refresh(conn_, vanished));
}

}  // namespace
}  // namespace bq::db
