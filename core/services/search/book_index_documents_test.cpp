/*
 * Checks how a book's extracted sections, or failing these its Markdown, become a manifest and
 * search documents. Some tests drive the whole build, in part through a sections file written to a
 * temporary directory; others hand single sections to the document maker or a text to the
 * splitter, to pin chunk numbers, cuts, labels, locators and snapshots. Small builders supply
 * sections and text without break characters, so that the expected offsets can be worked out by
 * hand.
 */
#include "core/services/search/book_index_documents.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/utils/text.h"

namespace bq::services::search {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets just the indexes and the text; a test fills in the optional fields it is about.
domain::BookSectionExtraction section(uint32_t s, uint32_t c, std::string text) {
  domain::BookSectionExtraction e;
  e.section_index = s;
  e.chunk_index = c;
  e.text = std::move(text);
  return e;
}

// Skips normalize_extracted_section, so build_section_documents is tested without that step before
// it.
domain::MarkdownManifestSection converted(uint32_t s, uint32_t c, std::string text) {
  return domain::manifest_section_from_extraction(section(s, c, std::move(text)));
}

// Cycles through a to z: with no space or stop to cut at, pieces end at the plain target length.
// The text repeats after 26 characters, so comparing substrings reveals a wrong offset unless it
// is off by a multiple of 26.
std::string no_breaks(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// Gives each test a directory of its own, so that tests running at once do not share one
// sections.jsonl.
class SectionsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-sections-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and dir_ is taken from the
    // pattern after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(std::string_view text) {
    const std::string path = (dir_ / "sections.jsonl").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out. A second call in the same test replaces the earlier
    // contents.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(SectionsFileTest, MemorySectionsComeFirstThenTheFileLines) {
  BookTextIndexInput input;
  input.sections = {section(0, 0, "  from   memory ")};
  // The path is padded to show that it is trimmed before opening. The file mixes a blank first
  // line, a CRLF ending, an unknown key, a null title and a line of spaces, none of which is an
  // error; its last section has a blank text and so adds neither a document nor a count.
  input.sections_path = "  " +
                        write(
                            "\n{\"section_index\":1,\"chunk_index\":0,\"text\":\"from file\","
                            "\"href\":\"c1.xhtml\",\"chapter_title\":null,\"extra\":1}\r\n"
                            "   \n{\"section_index\":2,\"chunk_index\":0,\"text\":\"  \"}\n") +
                        " ";
  input.source_revision = "  rev   7 ";
  auto built = build_book_index_documents("b1", input, 99);
  ASSERT_TRUE(built) << built.error().chain();
  const auto& [manifest, docs] = *built;
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].content, "from memory");
  EXPECT_EQ(docs[1].content, "from file");
  EXPECT_EQ(docs[1].href, "c1.xhtml");
  EXPECT_EQ(docs[1].doc_id, "book:b1:section:1:chunk:0");
  EXPECT_EQ(docs[1].owner_key, "book:b1");
  EXPECT_EQ(manifest.section_count, 2u);
  EXPECT_EQ(manifest.source_revision, "rev 7");
  EXPECT_EQ(manifest.created_at, 99);
}

TEST_F(SectionsFileTest, FileErrorsNameTheLineAndFailTheWholeCall) {
  BookTextIndexInput input;
  input.sections = {section(0, 0, "kept?")};
  input.sections_path = write("\n{\"section_index\":1}\n");
  auto bad = build_book_index_documents("b1", input, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "cannot parse extracted book section line 2 from " + *input.sections_path);
  ASSERT_NE(bad.error().cause, nullptr);

  // The byte 0xFF cannot occur in UTF-8, so this line fails with the reading message and not the
  // parsing one.
  input.sections_path = write("{\"section_index\":1,\"chunk_index\":0,\"text\":\"\xff\"}\n");
  auto invalid = build_book_index_documents("b1", input, 0);
  ASSERT_FALSE(invalid);
  EXPECT_THAT(invalid.error().message, HasSubstr("cannot read extracted book section line 1 from"));

  input.sections_path = (dir_ / "missing.jsonl").string();
  auto missing = build_book_index_documents("b1", input, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "cannot open extracted book sections file: " + *input.sections_path);
  EXPECT_THAT(missing.error().chain(), HasSubstr("No such file or directory"));
}

// The manifest is sealed section by section as the documents are made,
// without holding its sections: its digest, counts and readable characters
// are those of the whole list of sections, made and sealed as before.
TEST(BookIndexDocuments, TheManifestIsSealedAsTheWholeListOfSectionsWould) {
  BookTextIndexInput input;
  for (uint32_t i = 0; i < 5; ++i) {
    // Collapses to "words of 0" and so on: 5 + 2 + 1 = 8 characters that are not white space,
    // hence the 5 * 8 expected below.
    domain::BookSectionExtraction s = section(i, 0, fmt::format("  words\tof {}  ", i));
    s.href = fmt::format("s{}.xhtml", i);
    s.chapter_title =
        i % 2 ? std::optional<std::string>(" Part  " + std::to_string(i)) : std::nullopt;
    s.locator_json = R"({"href":"s.xhtml"})";
    input.sections.push_back(std::move(s));
  }
  // A blank section makes no document and no manifest entry.
  input.sections.push_back(section(5, 0, " \n "));
  std::vector<domain::MarkdownManifestSection> whole;
  // The reference is built from the same sections, normalized one by one with blank ones left out.
  // It has to be made before input is moved from.
  for (const auto& s : input.sections) {
    const domain::BookSectionExtraction n = normalize_extracted_section(s);
    if (!n.text.empty()) whole.push_back(domain::manifest_section_from_extraction(n));
  }
  const MarkdownManifest expected = build_markdown_manifest("b1", whole, 7);

  auto built = build_book_index_documents("b1", std::move(input), 7);
  ASSERT_TRUE(built) << built.error().chain();
  const auto& [manifest, docs] = *built;
  EXPECT_EQ(docs.size(), 5u);
  EXPECT_TRUE(manifest.sections.empty());
  EXPECT_EQ(manifest.source_hash, expected.source_hash);
  EXPECT_EQ(manifest.source_revision, expected.source_revision);
  EXPECT_EQ(manifest.section_count, 5u);
  EXPECT_EQ(manifest.chunk_count, 5u);
  EXPECT_EQ(manifest.readable_chars, expected.readable_chars);
  EXPECT_EQ(manifest.readable_chars, 5u * 8);
  EXPECT_EQ(manifest.created_at, 7);
}

TEST(BookIndexDocuments, FallsBackToMarkdownAndThenToAnEmptyManifest) {
  BookTextIndexInput input;
  // Two leading spaces still leave a Markdown heading, so Title becomes the label of the paragraph
  // and not part of its content.
  input.markdown = "  # Title\n\nSome body text.\n ";
  // A revision of nothing but spaces counts as absent, and the digest takes its place.
  input.source_revision = "   ";
  auto built = build_book_index_documents("b1", input, 5);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->second.size(), 1u);
  EXPECT_EQ(built->second[0].chapter_title, "Title");
  EXPECT_EQ(built->second[0].content, "Some body text.");
  EXPECT_EQ(built->first.source_revision, "sha256:" + built->first.source_hash);

  // Blank Markdown gives an empty manifest, whose revision comes from its digest even though the
  // input names one.
  input.markdown = " \n\t ";
  input.source_revision = "ignored";
  auto empty = build_book_index_documents("b1", input, 5);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->second.empty());
  EXPECT_EQ(empty->first.section_count, 0u);
  EXPECT_EQ(empty->first.source_revision, "sha256:" + empty->first.source_hash);
}

// A soft hyphen marks where a word may break at a line end and shows
// nothing within a line: the word is indexed whole, so that it is found as
// it reads on the page.
TEST(BookIndexDocuments, SoftHyphensLeaveTheWordWhole) {
  struct Case {
    std::string text;
    std::string content;
  };
  // White space has to be collapsed after the soft hyphens are gone: in the third case their
  // removal leaves three spaces in a row, which must still shrink to one.
  const std::vector<Case> cases = {
      {"an extra\u00ADordinary word", "an extraordinary word"},
      {"\u00ADhy\u00AD\u00ADphen\u00AD", "hyphen"},
      {"apart \u00AD \u00AD together", "apart together"},
      {"Stra\u00ADße, Über\u00ADgang 灯\u00AD塔", "Straße, Übergang 灯塔"},
  };
  for (const Case& c : cases) {
    BookTextIndexInput input;
    domain::BookSectionExtraction s = section(0, 0, c.text);
    s.chapter_title = "Chap\u00ADter One";
    input.sections.push_back(std::move(s));
    auto built = build_book_index_documents("b1", std::move(input), 1);
    ASSERT_TRUE(built) << built.error().chain();
    ASSERT_EQ(built->second.size(), 1u) << c.text;
    EXPECT_EQ(built->second[0].content, c.content);
    EXPECT_EQ(built->second[0].chapter_title, "Chapter One");
  }
  // A section of nothing but soft hyphens and spaces is blank.
  BookTextIndexInput blank;
  blank.sections.push_back(section(0, 0, "\u00AD \u00AD"));
  auto none = build_book_index_documents("b1", std::move(blank), 1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->second.empty());
}

TEST(SectionDocuments, LongSectionsSplitIntoNumberedOverlappingPieces) {
  // At exactly 2,000 characters the section stays whole and keeps its own chunk index, 2,
  // unmultiplied.
  const auto one = build_section_documents("b", "book:b", converted(3, 2, no_breaks(2000)));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].chunk_index, 2u);

  // One character more splits it. With nothing to break at, the first piece ends at 1,600 and the
  // second starts 240 earlier, at 1,360, which leaves 2,001 - 1,360 = 641 characters. The pieces
  // of chunk 2 are numbered from 2 * 10,000.
  const std::string text = no_breaks(2001);
  const auto two = build_section_documents("b", "book:b", converted(3, 2, text));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].chunk_index, 20000u);
  EXPECT_EQ(two[1].chunk_index, 20001u);
  EXPECT_EQ(two[0].doc_id, "book:b:section:3:chunk:20000");
  EXPECT_EQ(two[0].content, text.substr(0, 1600));
  EXPECT_EQ(two[1].content, text.substr(1360));
  EXPECT_EQ(two[1].content.size(), 641u);

  // 429,497 * 10,000 = 4,294,970,000 is past the largest uint32_t, 4,294,967,295, so the index
  // stops there instead of wrapping round to a small number.
  const auto saturated = build_section_documents("b", "book:b", converted(0, 429497, text));
  for (const auto& d : saturated) EXPECT_EQ(d.chunk_index, 4294967295u);
}

TEST(SectionDocuments, PiecesEndAtTheLastBreakCharacterInReach) {
  // A full stop at character 1,700 (1-based) becomes the end of the first piece.
  std::string text = no_breaks(1699) + "。" + no_breaks(1000);
  // The stop lies past the target of 1,600 but below the ceiling of 1,760, so the first piece may
  // stretch to take it in.
  const auto pieces = split_section_text(text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(utf8_length(pieces[0]), 1700u);
  EXPECT_TRUE(pieces[0].ends_with("。"));
  // Byte and character offsets agree here, since the text before the stop is ASCII.
  EXPECT_EQ(pieces[1], text.substr(1460));  // 240 characters back from the cut
}

TEST(SectionDocuments, PiecesAfterACutStartAtAWord) {
  // Words of several lengths, some ending a sentence: the start the overlap
  // gives falls inside words and right before stops.
  std::string text;
  // The words are all ASCII, so the byte offsets from find and the character counts from
  // utf8_length can be mixed below.
  const char* words[] = {"whale", "mast.", "harpooneer", "a", "Ahab,", "sea-captain"};
  for (size_t i = 0; utf8_length(text) < 6000; ++i)
    text += fmt::format("{}{} ", i, words[i % 6]);  // numbered: each piece is found once
  // Without the last space the final piece can end exactly at text.size(), as checked after the
  // loop.
  text.pop_back();
  const auto pieces = split_section_text(text);
  ASSERT_GT(pieces.size(), 3u);
  size_t previous_end = utf8_length(pieces[0]);
  size_t at = 0;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const size_t start = text.find(pieces[i], at);
    ASSERT_NE(start, std::string::npos) << i;
    EXPECT_EQ(text[start - 1], ' ') << i;
    EXPECT_NE(pieces[i].front(), '.') << i;
    // The overlap is never shorter than before, nor past the engine's margin.
    EXPECT_GE(previous_end - start, kPieceOverlapChars) << i;
    EXPECT_LE(previous_end - start, 300u) << i;
    previous_end = start + utf8_length(pieces[i]);
    at = start;
  }
  // Together with the overlaps checked above, reaching the end shows that no text is lost between
  // the pieces or after them.
  EXPECT_EQ(previous_end, text.size());
}

TEST(SectionDocuments, LabelsLocatorsAndSnapshots) {
  struct LabelCase {
    const char* title;
    const char* label;
  };
  // A title is dropped when it is just the word "section", in either case shown, and a number; a
  // letter after the number, a missing number or a plural keeps it.
  for (const LabelCase& c :
       {LabelCase{"Section 7", ""}, LabelCase{"SECTION 12", ""},
        LabelCase{"Section 7a", "Section 7a"}, LabelCase{"Section", "Section"},
        LabelCase{"Sections 7", "Sections 7"}, LabelCase{"  Part   One ", "Part One"}}) {
    auto s = section(0, 0, "text");
    s.chapter_title = c.title;
    const auto docs =
        build_section_documents("b", "book:b", domain::manifest_section_from_extraction(s));
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].chapter_title, c.label) << c.title;
  }

  auto s = section(0, 0, no_breaks(5000));
  // The null and the unlisted key are dropped, and engine is written before page_index though the
  // input has them the other way round.
  s.locator_json = R"({"cfi":null,"page_index":3,"other":"x","engine":"pdf"})";
  auto docs = build_section_documents("b", "book:b", domain::manifest_section_from_extraction(s));
  ASSERT_GT(docs.size(), 2u);
  for (const auto& d : docs) {
    EXPECT_EQ(d.locator_json, R"({"engine":"pdf","page_index":3})");
    // When the section brings no snapshot, each piece gets the start of its own content. Bytes and
    // characters are the same in this text, so substr can stand for the cut.
    EXPECT_EQ(d.source_snapshot, d.content.substr(0, 360));
  }
  // With no known key left, the locator is absent and not an empty object. A given snapshot goes
  // to all the pieces in place of their own starts.
  s.locator_json = R"({"other":1})";
  s.source_snapshot = "given snapshot";
  docs = build_section_documents("b", "book:b", domain::manifest_section_from_extraction(s));
  for (const auto& d : docs) {
    EXPECT_EQ(d.locator_json, std::nullopt);
    EXPECT_EQ(d.source_snapshot, "given snapshot");
  }
  // Valid JSON that is not an object gives no locator either.
  s.locator_json = "[1]";
  EXPECT_EQ(build_section_documents("b", "book:b", domain::manifest_section_from_extraction(s))[0]
                .locator_json,
            std::nullopt);
}

}  // namespace
}  // namespace bq::services::search
