/*
 * Covers the file name rules, the rewording of lookup errors, and the access checks and ranged
 * reads of a book's source file. The name and error tests are tables that touch no file. The
 * access tests share a fixture that builds a fresh temporary directory for each test and removes
 * it afterwards.
 */
#include "app/reader/reader_book_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/reader/reader_source_access.h"

namespace bq::app::reader {
namespace {

namespace fs = std::filesystem;
using reader_resource::ReaderFormat;

TEST(ReaderBookFormat, FormatAndSourceFormatFromTheFileName) {
  struct Case {
    std::string path;
    std::optional<ReaderFormat> format;
    std::optional<std::string> source_format;
  };
  // The two expected values part where the rules differ: ".epub" has a format but no extension,
  // and "a.zip" an extension but no format. In "a.epub.txt" the last extension decides, and "a.
  // TXT " shows the trimming and lower-casing.
  const Case cases[] = {
      {"/books/a.epub", ReaderFormat::kEpub, "epub"},
      {"/books/A.EPUB", ReaderFormat::kEpub, "epub"},
      {"/books/.epub", ReaderFormat::kEpub, std::nullopt},
      {"/books/a.fb2.zip", ReaderFormat::kFbz, "zip"},
      {"/books/a.Fb2.ZiP", ReaderFormat::kFbz, "zip"},
      {"/books/a.fbz", ReaderFormat::kFbz, "fbz"},
      {"/books/a.fb2", ReaderFormat::kFb2, "fb2"},
      {"/books/a.CBZ", ReaderFormat::kCbz, "cbz"},
      {"/books/a.mobi", ReaderFormat::kMobi, "mobi"},
      {"/books/a.azw", ReaderFormat::kMobi, "azw"},
      {"/books/a.AZW3", ReaderFormat::kMobi, "azw3"},
      {"/books/a.kf8", ReaderFormat::kMobi, "kf8"},
      {"/books/a.txt", std::nullopt, "txt"},
      {"/books/a.md", std::nullopt, "md"},
      {"/books/a.pdf", std::nullopt, "pdf"},
      {"/books/a.zip", std::nullopt, "zip"},
      {"/books/a.epub.txt", std::nullopt, "txt"},
      {"/books/a..MD", std::nullopt, "md"},
      {"/books/a. TXT ", std::nullopt, "txt"},
      {"/books/a.", std::nullopt, std::nullopt},
      {"/books/README", std::nullopt, std::nullopt},
      {"/books/..", std::nullopt, std::nullopt},
      {"/books/", std::nullopt, std::nullopt},
      {"/books/a\xff.epub", std::nullopt, "epub"},
      {"/books/a.\xff", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader_format_for_source(c.path), c.format) << c.path;
    EXPECT_EQ(reader_source_format(c.path), c.source_format) << c.path;
  }
}

TEST(ReaderBookFormat, SourceLookupFailuresCarryTheirCodesAndSentences) {
  const std::string missing =
      "The book's source file does not exist, so the reader cannot open it.";
  struct Case {
    std::string text;
    std::string code;
    std::string message;
  };
  // The sentence for a book without a file must match exactly, so one added "!" leaves the error
  // as it was, with an empty code. The missing-file text matches with or without details after it.
  const Case cases[] = {
      {"book has no attached source file", "no_readable_file",
       "This book has no attached file to read."},
      {"book source file does not exist: path=/a app_directory=/b error=x", "book_file_missing",
       missing},
      {"book source file does not exist", "book_file_missing", missing},
      {"book has no attached source file!", "", "book has no attached source file!"},
      {"cannot hash text source for EPUB conversion: /a", "",
       "cannot hash text source for EPUB conversion: /a"},
  };
  for (const Case& c : cases) {
    const Error error = reader_source_error(Error(c.text));
    EXPECT_EQ(error.code, c.code) << c.text;
    EXPECT_EQ(error.display(), c.message) << c.text;
  }
}

// Holds one book file, a copy of it with the same bytes and a symbolic link to it, so that tests
// can tell a path that leads to the book from one that merely has its content.
class ReaderSourceAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bq_reader_source_access_XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so the pattern has to be a mutable
    // string and is read only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = fs::path(pattern);
    // "sub" has to exist for the "sub/.." case, because resolving a path fails on a missing
    // component even if a later ".." leaves it.
    fs::create_directories(dir_ / "books" / "sub");
    book_ = dir_ / "books" / "book.epub";
    std::string bytes;
    // Each byte equals its own offset, so a reply shows where in the file it was read from.
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i));
    std::ofstream(book_, std::ios::binary) << bytes;
    std::ofstream(dir_ / "copy.epub", std::ios::binary) << bytes;
    fs::create_symlink(book_, dir_ / "link.epub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  fs::path book_;
};

TEST_F(ReaderSourceAccessTest, TheRequestedPathMustBeTheBooksFile) {
  const std::string enoent = "No such file or directory (os error 2)";
  // An empty message stands for success. The last path is built with its length of 8, as the
  // string would otherwise end at the NUL byte and the case would test "/tmp/a".
  const std::pair<std::string, std::string> cases[] = {
      {book_.string(), ""},
      {(dir_ / "link.epub").string(), ""},
      {(dir_ / "books" / "sub" / ".." / "." / "book.epub").string(), ""},
      {(dir_ / "copy.epub").string(), "Reader source path does not match the requested book."},
      {(dir_ / "gone.epub").string(), "Unable to resolve requested reader source path: " + enoent},
      {std::string("/tmp/a\0b", 8),
       "Unable to resolve requested reader source path: file name contained an unexpected NUL "
       "byte"},
  };
  for (const auto& [requested, message] : cases) {
    auto resolved = resolve_reader_source_path(book_, requested);
    EXPECT_EQ(resolved ? "" : resolved.error().display(), message) << requested;
  }
  // The book's own path is resolved first and has its own message, without the word "requested".
  auto missing = resolve_reader_source_path(dir_ / "none.epub", book_.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Unable to resolve reader source path: " + enoent);
}

TEST_F(ReaderSourceAccessTest, RangesEndAtTheEndOfTheFile) {
  struct Case {
    uint64_t offset, length;
    size_t size;
  };
  // A range is cut at byte 100: offset 95 with length 10 gives 5 bytes. An offset at or past the
  // end is a success with no bytes, not an error.
  const Case cases[] = {{0, 10, 10},  {90, 10, 10},  {95, 10, 5},        {99, 1, 1},
                        {100, 10, 0}, {1000, 10, 0}, {0, 1'048'576, 100}};
  for (const auto& c : cases) {
    auto bytes = read_source_range(book_, c.offset, c.length);
    ASSERT_TRUE(bytes) << c.offset << ": " << bytes.error().display();
    ASSERT_EQ(bytes->size(), c.size) << c.offset;
    for (size_t i = 0; i < bytes->size(); ++i) ASSERT_EQ((*bytes)[i], c.offset + i);
  }
  auto missing = read_source_range(dir_ / "none.epub", 0, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Unable to open reader source file: No such file or directory (os error 2)");
  // A directory can be opened for reading, so the failure comes from the read and carries that
  // message.
  auto directory = read_source_range(dir_ / "books", 0, 1);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().display(),
            "Unable to read reader source file: Is a directory (os error 21)");
}

TEST_F(ReaderSourceAccessTest, AFileThatEndsBeforeItsSizeIsAnErrorNotAShortReply) {
  // Attribute files of sysfs report a whole page as their size but hold a
  // few bytes: the read ends before the bytes the size promised.
  const fs::path attribute = "/sys/devices/system/cpu/online";
  std::error_code ec;
  // On failure file_size returns the largest value, which passes the size comparison, so the error
  // code has to be tested as well.
  if (fs::file_size(attribute, ec) <= 16 || ec) GTEST_SKIP() << "no sysfs attribute file";
  // The size allows the full 64 bytes, but a content such as "0-7\n" gives 4 and then the end of
  // the file.
  auto bytes = read_source_range(attribute, 0, 64);
  ASSERT_FALSE(bytes);
  // The count that follows depends on the machine's processors, so only the start is compared.
  EXPECT_TRUE(bytes.error().display().starts_with(
      "Unable to read reader source file: the file ended after "))
      << bytes.error().display();
}

}  // namespace
}  // namespace bq::app::reader
