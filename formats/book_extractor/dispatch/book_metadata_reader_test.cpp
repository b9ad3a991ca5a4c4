/*
 * Writes small text files under a temporary directory and checks the title, author and language
 * read from each. The files are called "staged" while the name passed along is "notes", so a
 * result shows which of the two the title came from.
 */
#include "formats/book_extractor/dispatch/book_metadata_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace bq::formats::book_extractor {
namespace {

namespace fs = std::filesystem;

TEST(TextBookMetadata, MarkdownFrontMatterNamesTheBookAndATextFileKeepsItsName) {
  std::string pattern = (fs::temp_directory_path() / "bq-md-metadata-XXXXXX").string();
  // mkdtemp writes the unique name into the buffer itself, so `dir` is built only afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const auto utf16le = [](std::string_view ascii) {
    std::string out = "\xFF\xFE";
    // In UTF-16LE an ASCII character is its own byte followed by a zero byte.
    for (char c : ascii) out += {c, '\0'};
    return out;
  };
  const std::string front =
      "---\ntitle: \"The Quay\"\nauthor:\n  - Ann Lee\n  - Bo Chen\nlang: en\n---\n\n# One\n";
  struct Case {
    const char* ext;
    std::string text;
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {"md", front, "The Quay", "Ann Lee, Bo Chen", "en"},
      {"markdown", "---\nauthor: Solo\n---\nText\n", "notes", "Solo", std::nullopt},
      {"md", "# No front matter\n", "notes", std::nullopt, std::nullopt},
      {"md", utf16le("---\ntitle: W\n---\n"), "W", std::nullopt, std::nullopt},
      {"txt", front, "notes", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    const fs::path path = dir / (std::string("staged.") + c.ext);
    // Several cases reuse staged.md, hence the truncation. The temporary stream is closed at the
    // end of this statement, so the file is complete before it is read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    auto m = read_metadata_for_extension(c.ext, path, std::string("notes.") + c.ext);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->title, c.title);
    EXPECT_EQ(m->author, c.author);
    EXPECT_EQ(m->language, c.language);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bq::formats::book_extractor
