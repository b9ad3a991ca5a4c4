/*
 * Checks the file name rules, the scoring and the repair with texts spelled as UTF-8 bytes, then
 * how complete_metadata_defaults combines them at the title threshold.
 */
#include "formats/book_extractor/metadata_completion.h"

#include <gtest/gtest.h>

namespace bq::formats::book_extractor {
namespace {

TEST(LowercaseExtensionTest, ImportNameFirstThenSourcePath) {
  EXPECT_EQ(lowercase_extension("src/ab12.source.epub", "Book.EPUB"), "epub");
  EXPECT_EQ(lowercase_extension("x.TXT", "notes"), "txt");
  EXPECT_EQ(lowercase_extension("x.epub", "b.epub.partial"), std::nullopt);
  // ".epub" offers no usable extension, so the source path decides.
  EXPECT_EQ(lowercase_extension("x.mobi", ".epub"), "mobi");
  EXPECT_EQ(lowercase_extension("README", std::nullopt), std::nullopt);
}

TEST(TitleFromFileStemTest, Cases) {
  EXPECT_EQ(title_from_file_stem("dir/My_Book.part2.txt"), "My_Book.part2");
  // The stem is a single space, and trimming leaves nothing.
  EXPECT_EQ(title_from_file_stem(" .md"), std::nullopt);
  EXPECT_EQ(title_from_file_stem(".."), std::nullopt);
  EXPECT_EQ(title_from_file_stem("bad\xFF.txt"), std::nullopt);
}

TEST(MojibakeTest, ScoreAndRepair) {
  EXPECT_EQ(mojibake_score("Caf\xC3\x83\xC2\xA9"), 3u + 0u);
  EXPECT_EQ(repair_mojibake("Caf\xC3\x83\xC2\xA9"), "Caf\xC3\xA9");
  EXPECT_EQ(repair_mojibake("  plain  "), "plain");
  EXPECT_EQ(repair_mojibake(" "), std::nullopt);
  // Built through windows-1252: the euro sign's byte is 0x80.
  EXPECT_EQ(repair_mojibake("\xC3\xA2\xE2\x82\xAC\xE2\x80\x9C"), "\xE2\x80\x93");
}

TEST(CompleteMetadataDefaultsTest, GarbledTitlesFallBackToFileNames) {
  ExtractedBookMetadata m;
  // Three replacement characters score 48, and no repair can bring the lost bytes back.
  m.title = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
  m.description = " \t ";
  auto from_import = complete_metadata_defaults(m, "Nice Title.epub", "src/x.epub");
  EXPECT_EQ(from_import.title, "Nice Title");
  EXPECT_EQ(from_import.description, std::nullopt);
  EXPECT_EQ(complete_metadata_defaults(m, std::nullopt, "src/Stem.epub").title, "Stem");
  EXPECT_EQ(complete_metadata_defaults(m, std::nullopt, "src/\xEF\xBF\xBD.epub").title,
            std::nullopt);

  ExtractedBookMetadata fine;
  // Scores 9 as it stands, but is repaired to three "é" scoring 3 before the threshold is applied,
  // so the title is kept.
  fine.title = "\xC3\x83\xC2\xA9\xC3\x83\xC2\xA9\xC3\x83\xC2\xA9";
  EXPECT_EQ(complete_metadata_defaults(fine, std::nullopt, "a.epub").title,
            "\xC3\xA9\xC3\xA9\xC3\xA9");
  std::string many_e;
  // Eight genuine "é" score exactly 8, which already counts as garbled, and cannot be repaired.
  for (int i = 0; i < 8; ++i) many_e += "\xC3\xA9";
  fine.title = many_e;
  EXPECT_EQ(complete_metadata_defaults(fine, std::nullopt, "dir/File.epub").title, "File");
}

}  // namespace
}  // namespace bq::formats::book_extractor
