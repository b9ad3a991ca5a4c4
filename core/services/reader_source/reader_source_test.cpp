/*
 * Checks which path a stored book resolves to and which message a book without a usable file
 * gives. Each test gets a small application directory and book rows whose paths point into it,
 * then goes through the whole lookup by uuid. Conversion of text is not exercised here.
 */
#include "core/services/reader_source/reader_source.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/db/rows/books/book_rows.h"
#include "core/library/books/books_test_support.h"

namespace bq::reader_source {
namespace {

namespace fs = std::filesystem;

class ReaderSourceTest : public library::books::test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the name, so leftovers are cleared first.
    root_ = fs::temp_directory_path() / fmt::format("bq_reader_source_{}", ::getpid());
    fs::remove_all(root_);
    app_ = root_ / "app";
    fs::create_directories(app_ / "books");
    std::ofstream(app_ / "books" / "t.txt") << "Chapter 1\n\nSome text.\n";
    std::ofstream(app_ / "books" / "e.epub") << "not really";
    // The paths cover the ways a lookup can end: padded with spaces, ordinary, blank, climbing out
    // of the application directory, and well formed but without a file.
    exec(
        "INSERT INTO books(uuid, title, path, added_at, updated_at) VALUES "
        "('txt', 'Plain', ' books/t.txt ', 1, 1), ('epub', 'E', 'books/e.epub', 1, 1), "
        "('blank', 'B', '  ', 1, 1), ('out', 'O', '../../x.txt', 1, 1), "
        "('gone', 'G', 'books/gone.txt', 1, 1)");
    exec(
        "INSERT INTO text_epub_revisions(book_uuid, revision, updated_at) VALUES "
        "('txt', 'txt-v5', 1)");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Pass only a uuid that SetUp inserts, because the check reports a missing book without
  // returning before it is dereferenced.
  Result<fs::path> source(std::string_view uuid) {
    auto book = db::get_book(conn_, uuid);
    EXPECT_TRUE(book && *book) << uuid;
    return load_reader_book_source(conn_, app_, **book);
  }

  fs::path root_;
  fs::path app_;
};

// The file's content is no real EPUB, so this also shows that the lookup does not parse it.
TEST_F(ReaderSourceTest, ANonTextBookIsReadFromItsSource) {
  auto epub = source("epub");
  ASSERT_TRUE(epub) << epub.error().chain();
  EXPECT_EQ(*epub, app_ / "books" / "e.epub");
}

TEST_F(ReaderSourceTest, Errors) {
  const std::string gone = (app_ / "books" / "gone.txt").string();
  const std::pair<const char*, std::string> cases[] = {
      {"blank", "book has no attached source file"},
      {"out", "book has no attached source file"},
      {"gone", fmt::format("book source file does not exist: path={} app_directory={} "
                           "error=No such file or directory (os error 2)",
                           gone, app_.string())},
  };
  for (const auto& [uuid, message] : cases) {
    auto r = source(uuid);
    ASSERT_FALSE(r) << uuid;
    EXPECT_EQ(r.error().display(), message);
  }
}

}  // namespace
}  // namespace bq::reader_source
