/*
 * Drives the EPUB writer against real files: a case puts a small source into a scratch directory,
 * fills the input through one shared helper, runs the writer and reads the ZIP back as name and
 * content pairs. Entries are compared by position as well as by content, since their order in the
 * archive is part of what is expected. Failures are matched on their exact message. The navigation
 * builder is tested apart, on hand-made documents that need no file.
 */
#include "core/services/text_epub/text_epub_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services/text_epub/text_epub_test_support.h"

namespace bq::text_epub {
namespace {

using testing::ScratchDir;
using testing::zip_entries;

// The staging and output paths are the same for every input made in one directory, so a staging
// file left by an earlier run is met by the next one.
TextEpubWriteInput input_for(const ScratchDir& dir, const std::filesystem::path& source,
                             TextEpubConverterRevision revision, TextSourceKind kind) {
  TextEpubWriteInput input;
  input.staging_path = dir.path() / ".book.epub.tmp";
  input.output_path = dir.path() / "book.epub";
  input.revision = revision;
  input.source_kind = kind;
  input.source_path = source;
  input.title = "The Book";
  input.author = "A. Writer";
  input.identifier = "urn:brindlequay:u:h";
  input.profile = domain::default_text_sectioning_profile();
  return input;
}

TEST(TextEpubWriter, OneLineTextGivesOneDocument) {
  ScratchDir dir;
  const auto source = dir.write("a.txt", "Only line & more\r\n");
  const auto input =
      input_for(dir, source, TextEpubConverterRevision::kTxtV5, TextSourceKind::kPlainText);
  ASSERT_TRUE(write_text_epub(input).has_value());
  EXPECT_FALSE(std::filesystem::exists(input.staging_path));
  const auto entries = zip_entries(input.output_path);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].first, "mimetype");
  EXPECT_EQ(entries[0].second, "application/epub+zip");
  EXPECT_EQ(entries[1].first, "META-INF/container.xml");
  // The byte count pins the container document down to its whitespace; the legacy revision expects
  // 251 bytes instead.
  EXPECT_EQ(entries[1].second.size(), 243u);
  EXPECT_EQ(entries[2].first, "EPUB/package.opf");
  EXPECT_EQ(entries[3].first, "EPUB/nav.xhtml");
  EXPECT_EQ(entries[4].first, "EPUB/text-00000.xhtml");

  const std::string& opf = entries[2].second;
  EXPECT_NE(opf.find("<dc:creator>A. Writer</dc:creator>"), std::string::npos);
  EXPECT_NE(opf.find("<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                     "properties=\"nav\"/><item id=\"text-00000\" href=\"text-00000.xhtml\""),
            std::string::npos);
  EXPECT_NE(opf.find("<spine><itemref idref=\"text-00000\"/></spine></package>\n"),
            std::string::npos);
  EXPECT_NE(entries[3].second.find("<ol><li><a href=\"text-00000.xhtml\">The Book</a></li></ol>"),
            std::string::npos);
  // The ampersand must arrive escaped, and the CR LF of the source must leave nothing inside the
  // paragraph.
  EXPECT_NE(
      entries[4].second.find("<body><h1>The Book</h1><p class=\"author\">A. Writer</p>"
                             "<section><p>Only line &amp; more</p></section></body></html>\n"),
      std::string::npos);
}

// The source line and the book title differ in case, in the run of inner spaces and in the leading
// U+3000, yet must count as equal. Only the h1 goes; the author line stays.
TEST(TextEpubWriter, SectionTitleEqualToBookTitleSuppressesTheHeader) {
  ScratchDir dir;
  const auto source = dir.write("a.txt", "\u3000 The   BOOK \n\nText of it.\n");
  auto input =
      input_for(dir, source, TextEpubConverterRevision::kTxtV5, TextSourceKind::kPlainText);
  input.title = "the book";
  domain::TextSectioningProfile profile;
  profile.custom_rules.push_back(
      {"t", "the book", domain::TextSectioningRuleKind::kChapter, false});
  input.profile = profile;
  ASSERT_TRUE(write_text_epub(input).has_value());
  const auto entries = zip_entries(input.output_path);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[4].second.find("<h1>"), std::string::npos);
  EXPECT_NE(entries[4].second.find("<p class=\"author\">"), std::string::npos);
}

TEST(TextEpubWriter, FailuresLeaveTheOutputAlone) {
  ScratchDir dir;
  const auto source = dir.write("a.txt", "text\n");
  auto input =
      input_for(dir, source, TextEpubConverterRevision::kTxtV5, TextSourceKind::kPlainText);
  // A staging file that already exists must stop the writer instead of being overwritten.
  dir.write(".book.epub.tmp", "someone else's");
  auto taken = write_text_epub(input);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().display(),
            "cannot create text EPUB temp file: " + input.staging_path.string());
  std::filesystem::remove(input.staging_path);

  // 200 * 1024 is 204800 bytes, above kMetadataBlockLimit (131072 - 64 = 131008), so the title
  // alone breaks the limit.
  input.title = std::string(200 * 1024, 't');
  auto huge = write_text_epub(input);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().display(), "book metadata exceeds XHTML section size limit");
  EXPECT_FALSE(std::filesystem::exists(input.output_path));
  // The next input uses the same staging path, so a leftover here would fail it for the wrong
  // reason.
  std::filesystem::remove(input.staging_path);

  input = input_for(dir, dir.path() / "missing.txt", TextEpubConverterRevision::kTxtV5,
                    TextSourceKind::kPlainText);
  auto missing = write_text_epub(input);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "cannot read text source for EPUB conversion: " +
                                           (dir.path() / "missing.txt").string());
  ASSERT_NE(missing.error().cause, nullptr);
}

// A source of blanks only still gives a valid book with one empty paragraph, and the marker's name
// is derived from the output file name.
TEST(TextEpubWriter, LegacyRevisionWritesOneDocumentAndTheMarker) {
  ScratchDir dir;
  const auto source = dir.write("a.md", "   \n");
  const auto input =
      input_for(dir, source, TextEpubConverterRevision::kV3, TextSourceKind::kMarkdown);
  ASSERT_TRUE(write_text_epub(input).has_value());
  const auto entries = zip_entries(input.output_path);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[1].second.size(), 251u);
  EXPECT_EQ(entries[4].first, "EPUB/text.xhtml");
  EXPECT_NE(entries[4].second.find("  <section><p></p></section>\n"), std::string::npos);
  EXPECT_EQ(testing::read_all(dir.path() / ".book.epub.decoder"), "text-decoding-v1");
}

TEST(TextEpubWriter, NavigationNestsGroups) {
  auto doc = [](std::string file, std::optional<std::string> title,
                std::optional<std::string> group, std::uint8_t level) {
    return TextEpubDocument{std::move(file), "", std::move(title), std::move(group), level};
  };
  // "c" and "e" nest under "b" because their group equals its title, and the untitled "d" between
  // them neither shows up nor ends the group. No document is titled "Vol 2", so that heading
  // borrows the link of its first member, "f". "h" has level 1 but no members, so it gets no inner
  // list.
  const std::vector<TextEpubDocument> documents = {
      doc("a", "Book", std::nullopt, 255),   doc("b", "Part 1", std::nullopt, 1),
      doc("c", "Ch 1", "Part 1", 0),         doc("d", std::nullopt, std::nullopt, 255),
      doc("e", "Ch 2", "Part 1", 0),         doc("f", "Ch 3", "Vol 2", 0),
      doc("g", "Ch 4", "Vol 2", 0),          doc("h", "Lone", std::nullopt, 1),
      doc("i", "Epilogue", std::nullopt, 2),
  };
  EXPECT_EQ(build_navigation_items(documents),
            "<li><a href=\"a\">Book</a></li>"
            "<li><a href=\"b\">Part 1</a><ol><li><a href=\"c\">Ch 1</a></li>"
            "<li><a href=\"e\">Ch 2</a></li></ol></li>"
            "<li><a href=\"f\">Vol 2</a><ol><li><a href=\"f\">Ch 3</a></li>"
            "<li><a href=\"g\">Ch 4</a></li></ol></li>"
            "<li><a href=\"h\">Lone</a></li><li><a href=\"i\">Epilogue</a></li>");
}

}  // namespace
}  // namespace bq::text_epub
