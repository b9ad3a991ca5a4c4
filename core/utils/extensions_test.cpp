/*
 * Runs tables of names through the extension rules and compares each result with the expected one.
 * Every table row is independent, and a failing row prints its input. The rows favour edge cases:
 * missing or empty extensions, stray dots and white space, and bytes outside ASCII.
 */
#include "core/utils/extensions.h"

#include <gtest/gtest.h>

namespace bq {
namespace {

TEST(NormalizeFileExtension, TrimsDotsAndLowerCasesAscii) {
  // The last row holds a letter outside ASCII: its two bytes stay as they are while "PUB" becomes
  // "pub".
  const std::pair<const char*, const char*> cases[] = {
      {".EPUB", "epub"}, {" ..tar.GZ", "tar.gz"},        {"...", ""},
      {"", ""},          {"\xC3\x89PUB", "\xC3\x89pub"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_file_extension(in), out) << in;
}

TEST(FileExtension, TextAfterTheLastDotOfTheFinalName) {
  struct Case {
    const char* path;
    std::optional<std::string_view> extension;
    const char* normalized;
    bool text_source;
  };
  // The second column is the raw extension, the third the normalised one. "book." has an empty
  // extension and "dir.md/README" has none, yet both normalise to "". Bytes that are not valid
  // UTF-8 pass through unchanged.
  const Case cases[] = {
      {"/b/Book.TXT", "TXT", "txt", true},        {"a.tar.gz", "gz", "gz", false},
      {"book. Md ", " Md ", "md", true},          {"book.", "", "", false},
      {"dir.md/README", std::nullopt, "", false}, {".md", std::nullopt, "", false},
      {"x/..", std::nullopt, "", false},          {"x/.", std::nullopt, "", false},
      {"dir/book.txt/", std::nullopt, "", false}, {"", std::nullopt, "", false},
      {"x\xFF.p\xFF", "p\xFF", "p\xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(normalized_file_extension(c.path), c.normalized) << c.path;
    EXPECT_EQ(is_text_source_path(c.path), c.text_source) << c.path;
  }
}

TEST(BookFileKind, ZippedFictionBookIsFbzElseTheExtension) {
  // "fb2.zip/" ends in a slash, so its final name is empty and no kind is found.
  const std::pair<const char*, const char*> cases[] = {
      {"/b/Tale.FB2.ZIP", "fbz"},
      {"tale.fb2.zip ", "fbz"},
      {"tale.zip", "zip"},
      {"tale.fb2", "fb2"},
      {"fb2.zip/", ""},
      {"x/Book.EPUB", "epub"},
      {"README", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(book_file_kind(in), out) << in;
}

TEST(ImportableExtensions, BookFormatsArchivesAndTextSources) {
  struct Case {
    const char* extension;
    bool book;
    bool importable;
    bool text_source;
  };
  // "zip" is the one row where the book and importable answers differ. "e pub" fails because white
  // space is trimmed only at the ends, and "..." normalises to an empty text that is in no list.
  const Case cases[] = {
      {"AZW3", true, true, false},    {" .Md", true, true, true},   {"epub", true, true, false},
      {"markdown", true, true, true}, {"TXT", true, true, true},    {"pdf", true, true, false},
      {"zip", false, true, false},    {"cbr", false, false, false}, {"htm", false, false, false},
      {"...", false, false, false},   {"", false, false, false},    {"e pub", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_importable_book_extension(c.extension), c.book) << c.extension;
    EXPECT_EQ(is_importable_extension(c.extension), c.importable) << c.extension;
    EXPECT_EQ(is_text_source_extension(c.extension), c.text_source) << c.extension;
  }
  // The whole list is compared in order, so adding or moving a format means changing this line
  // too.
  const std::vector<std::string> expected = {"epub", "mobi", "azw", "azw3",     "kf8", "fb2", "fbz",
                                             "cbz",  "txt",  "md",  "markdown", "pdf", "zip"};
  EXPECT_EQ(importable_book_extensions(), expected);
}

}  // namespace
}  // namespace bq
