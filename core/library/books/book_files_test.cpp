/*
 * Checks cover storage, path resolution, MIME types, file names and source lookups on real files
 * in a temporary folder. Each test gets a fresh app directory next to the fixture's database; rows
 * name paths relative to that directory, and the functions are given both. Most tests run a table
 * of cases through one function, so a new rule usually needs one more row there.
 */
#include "core/library/books/book_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/library/books/books_test_support.h"

namespace bq::library::books {
namespace {

namespace fs = std::filesystem;

class BookFilePathsTest : public test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    // The process id keeps test processes that run at the same time apart. The folder is cleared
    // first, since a run that was cut short may have left files under the same id.
    root_ = fs::temp_directory_path() / fmt::format("bq_book_files_{}", ::getpid());
    fs::remove_all(root_);
    // The app directory lies one level below the root, so a test can name a path outside it that
    // is still inside the temporary folder.
    app_ = root_ / "app";
    fs::create_directories(app_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void touch(const fs::path& relative, std::string_view bytes = "abc") {
    fs::create_directories((app_ / relative).parent_path());
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // when touch returns and its size can be checked.
    std::ofstream(app_ / relative) << bytes;
  }

  fs::path root_;
  fs::path app_;
};

TEST_F(BookFilePathsTest, CoversAreStoredOncePerContent) {
  struct Case {
    std::optional<std::string> mime;
    const char* extension;
    const char* stored_mime;
  };
  // A blank type counts as missing, and trailing space is trimmed before the match. "IMAGE/PNG"
  // matches no known type because of its case: the file gets jpg while the type is kept as given.
  const Case cases[] = {
      {std::nullopt, "jpg", "image/jpeg"},   {"  ", "jpg", "image/jpeg"},
      {"image/webp ", "webp", "image/webp"}, {"IMAGE/PNG", "jpg", "IMAGE/PNG"},
      {"image/gif", "gif", "image/gif"},
  };
  for (const auto& c : cases) {
    auto stored = store_book_cover_file(app_, "b1", "bytes", c.mime);
    ASSERT_TRUE(stored) << stored.error().chain();
    EXPECT_EQ(stored->mime_type, c.stored_mime);
    EXPECT_EQ(stored->relative_path,
              fmt::format("covers/b1/b1.cover-{}.{}", stored->sha256, c.extension));
    // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
    EXPECT_EQ(stored->sha256.size(), 64u);
  }
  const auto first = store_book_cover_file(app_, "b1", "same", std::nullopt);
  const auto time = fs::last_write_time(app_ / first->relative_path);
  const auto second = store_book_cover_file(app_, "b1", "same", std::nullopt);
  EXPECT_EQ(*first, *second);
  // An unchanged write time shows that the second call found the file and did not write it again.
  EXPECT_EQ(fs::last_write_time(app_ / second->relative_path), time);

  // A hostile uuid cannot climb out of the covers directory.
  auto odd = store_book_cover_file(app_, "../../x", "b", std::nullopt);
  ASSERT_TRUE(odd);
  // Each of the six characters of "../../" becomes a dash, which leaves one plain folder name.
  // rfind from position 0 tests for a prefix.
  EXPECT_EQ(odd->relative_path.rfind("covers/------x/", 0), 0u) << odd->relative_path;
  EXPECT_EQ(store_book_cover_file(app_, "b1", "", std::nullopt).error().display(),
            "cover data cannot be empty");
}

TEST_F(BookFilePathsTest, StoredPathsResolveInsideTheDataDirectoryOnly) {
  EXPECT_EQ(resolve_library_file_path(app_, "   "), "");
  EXPECT_EQ(resolve_library_file_path(app_, "../../etc/passwd"), "");
  // The file was never created: resolving works on the path alone and does not ask whether it
  // exists.
  EXPECT_EQ(resolve_library_file_path(app_, " books/a.epub "), (app_ / "books/a.epub").string());
  EXPECT_EQ(resolve_library_file_path(app_, (root_ / "other").string()), "");
}

TEST_F(BookFilePathsTest, MimeTypes) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"MD", "text/markdown"},
      {".markdown", "text/markdown"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"cbz", "application/vnd.comicbook+zip"},
      {"epub", "application/epub+zip"},
      {"mobi", "application/x-mobipocket-ebook"},
      {"azw3", "application/octet-stream"},
      {std::nullopt, "application/octet-stream"},
  };
  for (const auto& [ext, mime] : cases) EXPECT_EQ(book_file_mime_type(ext), mime);
}

TEST_F(BookFilePathsTest, FileNamesFromTitles) {
  const std::string long_title(200, 'x');
  struct Case {
    std::string title;
    std::optional<std::string> extension;
    std::string name;
  };
  // In the fourth case the tab and 0x7F become spaces and collapse, the question mark turns into a
  // blank that is trimmed, and the empty extension adds no dot. The last title holds the bytes
  // 0x90 and 0x8d, which fall in the control range when read singly; decoding whole characters
  // keeps them.
  const Case cases[] = {
      {". . .", "epub", "Untitled Book.epub"},
      {"", std::nullopt, "Untitled Book"},
      {"One/Two:Three", ".EPUB", "One Two Three.epub"},
      {"  A\tb\x7f  c?  ", "", "A b c"},
      {"..Dots..", "txt", "Dots.txt"},
      {long_title, "pdf", std::string(120, 'x') + ".pdf"},
      {"\xe4\xb9\xa6\xe5\x90\x8d", "md", "\xe4\xb9\xa6\xe5\x90\x8d.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(book_source_file_name(c.title, c.extension), c.name);
}

TEST_F(BookFilePathsTest, SourceFiles) {
  touch("books/a.MD", "12345");
  // A directory with a book's extension exists on the disk but is no regular file, which leads to
  // a different error from a missing path.
  fs::create_directories(app_ / "books" / "dir.epub");
  touch("books/noext", "x");
  exec(
      "INSERT INTO books(uuid, title, path, added_at, updated_at) VALUES "
      "('md', 'Notes: One', 'books/a.MD', 1, 1), ('dir', 'D', 'books/dir.epub', 1, 1), "
      "('blank', 'B', '   ', 1, 1), ('out', 'O', '../x.epub', 1, 1), "
      "('gone', 'G', 'books/gone.epub', 1, 1), ('noext', 'N', 'books/noext', 1, 1)");
  auto md = resolve_book_source_file(conn_, app_, "md");
  ASSERT_TRUE(md) << md.error().chain();
  // The colon becomes a space and collapses with the one after it; the extension comes from "a.MD"
  // in lower case.
  EXPECT_EQ(md->file_name, "Notes One.md");
  EXPECT_EQ(md->mime_type, "text/markdown");
  EXPECT_EQ(md->size, 5u);
  EXPECT_EQ(resolve_book_source_file(conn_, app_, "noext")->mime_type, "application/octet-stream");

  const std::string dir = (app_ / "books/dir.epub").string();
  const std::string gone = (app_ / "books/gone.epub").string();
  // The path "../x.epub" leaves the app directory and gives the same message as a blank one, so
  // the error does not show the path.
  const std::pair<const char*, std::string> errors[] = {
      {"missing", "book not found"},
      {"blank", "book has no attached source file"},
      {"out", "book has no attached source file"},
      {"dir",
       fmt::format("book source path is not a file: path={} app_directory={}", dir, app_.string())},
      {"gone", fmt::format("book source file does not exist: path={} app_directory={} "
                           "error=No such file or directory (os error 2)",
                           gone, app_.string())},
  };
  for (const auto& [uuid, message] : errors) {
    auto r = resolve_book_source_file(conn_, app_, uuid);
    ASSERT_FALSE(r) << uuid;
    EXPECT_EQ(r.error().display(), message);
  }
}

TEST_F(BookFilePathsTest, TextEpubUpgradeStatus) {
  touch("books/t.txt");
  touch("books/m.md");
  touch("books/e.epub");
  exec(
      "INSERT INTO books(uuid, title, path, added_at, updated_at) VALUES "
      "('txt-none', 'A', 'books/t.txt', 1, 1), ('txt-v4', 'A', 'books/t.txt', 1, 1), "
      "('txt-v5', 'A', 'books/t.txt', 1, 1), ('md', 'A', 'books/m.md', 1, 1), "
      "('md-txt', 'A', 'books/m.md', 1, 1), ('md-v4', 'A', 'books/m.md', 1, 1), "
      "('gone-txt', 'A', 'books/gone.txt', 1, 1), "
      "('gone-epub', 'A', 'books/gone.epub', 1, 1), ('epub', 'A', 'books/e.epub', 1, 1)");
  exec(
      "INSERT INTO text_epub_revisions(book_uuid, revision, updated_at) VALUES "
      "('txt-v4', 'txt-v4', 1), ('txt-v5', 'txt-v5', 1), ('md', 'markdown-v5', 1), "
      "('md-txt', 'txt-v5', 1), ('md-v4', 'markdown-v4', 1)");
  using enum TextEpubUpgradeStatus;
  // A row is up to date only when its revision equals the current one for its own extension, here
  // txt-v5 or markdown-v5; raising either means changing these cases. md-txt carries the txt
  // revision on a Markdown file and so needs the upgrade, as does txt-none, which has no revision
  // row. The two missing files differ because the extension is looked at first.
  const std::pair<const char*, TextEpubUpgradeStatus> cases[] = {
      {"txt-none", kUpgradeAvailable}, {"txt-v4", kUpgradeAvailable},
      {"txt-v5", kUpToDate},           {"md", kUpToDate},
      {"md-txt", kUpgradeAvailable},   {"md-v4", kUpgradeAvailable},
      {"gone-txt", kSourceMissing},    {"gone-epub", kNotTextSource},
      {"epub", kNotTextSource},
  };
  for (const auto& [uuid, status] : cases) {
    auto r = text_epub_upgrade_status(conn_, app_, uuid);
    ASSERT_TRUE(r) << uuid << ": " << r.error().chain();
    EXPECT_EQ(*r, status) << uuid;
  }
  // An unknown book is an error and not one of the status values.
  EXPECT_EQ(text_epub_upgrade_status(conn_, app_, "missing").error().display(), "book not found");
}

}  // namespace
}  // namespace bq::library::books
