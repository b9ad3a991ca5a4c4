/*
 * Checks the form of a section line, the defaults given to PDF pages, what counts as a PDF, and
 * the rewriting of the sections file. The write tests work in a temporary directory and between
 * them look at three results: the sections in memory, the content of the file, and the directory
 * listing, which would show a staged file left behind. Failure cases matter as much as the good
 * ones, since a bad line must leave the file untouched.
 */
#include "core/services/book_index/sections_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/services/book_index/book_index_test_support.h"

namespace bq::book_index {
namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;

// Counts as a PDF by name and by path alike. Neither path has to exist, because the pass takes
// only the extension from them. A blank uuid can be passed to get the pending label.
BookExtractionRequest pdf_request(std::optional<std::string> book_uuid = "book-1") {
  BookExtractionRequest request;
  request.source_path = "/data/src/book-1/book-1.source.pdf";
  request.book_uuid = std::move(book_uuid);
  request.original_file_name = "book-1.source.pdf";
  return request;
}

TEST(SectionLineTest, WritesAllKeysInFixedOrderAndReadsThemBack) {
  BookSectionExtraction section;
  section.section_index = 2;
  section.chunk_index = 1;
  section.text = "a \"quoted\" line";
  section.locator_json = R"({"version":1})";
  // Compared as one whole string, so a change in key order, in spacing or in the null written for
  // an absent field fails here. The locator is JSON held inside a string, hence its escaped
  // quotes.
  const std::string line = serialize_book_section_extraction(section);
  EXPECT_EQ(
      line,
      R"({"section_index":2,"chunk_index":1,"href":null,"chapter_title":null,)"
      R"("text":"a \"quoted\" line","source_snapshot":null,"locator_json":"{\"version\":1}"})");
  auto back = deserialize_book_section_extraction(line);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, section);
}

TEST(SectionLineTest, ReadingRules) {
  // Keys may come in another order, unknown ones are skipped and a missing chunk_index reads as 0.
  // Only section_index and text are required, as the first two cases below show.
  auto minimal =
      deserialize_book_section_extraction(R"({"text":"t","extra":[1],"section_index":4})");
  ASSERT_TRUE(minimal) << minimal.error().display();
  EXPECT_EQ(minimal->section_index, 4u);
  EXPECT_EQ(minimal->chunk_index, 0u);
  EXPECT_FALSE(minimal->href);
  EXPECT_FALSE(minimal->locator_json);

  struct Case {
    const char* line;
    const char* words;
  };
  for (const Case& c :
       {Case{R"({"text":"t"})", "missing field `section_index`"},
        Case{R"({"section_index":1})", "missing field `text`"},
        Case{R"({"section_index":1,"text":"a","text":"b"})", "duplicate field `text`"},
        Case{R"({"section_index":-1,"text":"a"})", ""}, Case{"not json", ""}}) {
    auto read = deserialize_book_section_extraction(c.line);
    ASSERT_FALSE(read) << c.line;
    // Searching for the words, not comparing the whole message, leaves the text around them free
    // to change.
    EXPECT_NE(read.error().display().find(c.words), std::string::npos)
        << c.line << ": " << read.error().display();
  }
}

TEST(PdfSectionTest, FillsPageDefaults) {
  BookSectionExtraction section;
  section.section_index = 0;
  section.text = "First page text";
  // A title of spaces counts as missing, so index 0 turns it into Page 1. The href set next is a
  // real value and is replaced all the same.
  section.chapter_title = "   ";
  section.href = "chapter1.xhtml";
  normalize_pdf_section("book-1", section);
  EXPECT_EQ(section.href, "pdf-page:0");
  EXPECT_EQ(section.chapter_title, "Page 1");
  EXPECT_EQ(section.source_snapshot, "First page text");
  ASSERT_TRUE(section.locator_json);
  // Parsed instead of compared as text, so key order does not matter. The index counts from 0 and
  // the page number from 1.
  const auto locator = nlohmann::json::parse(*section.locator_json);
  EXPECT_EQ(locator["page_number"], 1);
  EXPECT_EQ(locator["page_index"], 0);
  EXPECT_EQ(locator["book_uuid"], "book-1");
  EXPECT_EQ(locator["engine"], "pdf");

  // Each field that has a default is already filled here, so the title stays as it is and does not
  // become Page 7. The spaces around Intro show that a kept value is not trimmed either.
  BookSectionExtraction kept;
  kept.section_index = 6;
  kept.text = "x";
  kept.chapter_title = " Intro ";
  kept.source_snapshot = "snap";
  kept.locator_json = "{}";
  normalize_pdf_section("book-1", kept);
  EXPECT_EQ(kept.href, "pdf-page:6");
  EXPECT_EQ(kept.chapter_title, " Intro ");
  EXPECT_EQ(kept.source_snapshot, "snap");
  EXPECT_EQ(kept.locator_json, "{}");
}

TEST(PdfSectionTest, PdfSourceDetection) {
  struct Case {
    std::optional<std::string> original;
    std::string path;
    bool pdf;
  };
  // Book.PDF shows that case is ignored, and book.epub at /x/y.pdf that the path alone is enough.
  // A file called just .pdf has no extension, so it does not count even when both name and path
  // end that way.
  for (const Case& c : {Case{"Book.PDF", "/x/y.bin", true}, Case{std::nullopt, "/x/y.pdf", true},
                        Case{"book", "/x/y.pdf", true}, Case{"book.epub", "/x/y.pdf", true},
                        Case{"book.epub", "/x/y.epub", false}, Case{".pdf", "/x/.pdf", false},
                        Case{std::nullopt, "/x/..", false}}) {
    BookExtractionRequest request;
    request.original_file_name = c.original;
    request.source_path = c.path;
    EXPECT_EQ(is_pdf_extraction_source(request), c.pdf) << c.path;
  }
}

TEST(WriteExtractedSectionsTest, LeavesOtherSourcesAlone) {
  TempDir dir;
  const fs::path file = dir.path() / "sections.jsonl";
  // Text that does not parse: if the pass tried to read this file, the call would fail instead of
  // succeeding. No original name is set, so the epub path alone decides.
  write_text_file(file, "not json\n");
  BookExtractionRequest request;
  request.source_path = (dir.path() / "book.epub").string();
  std::vector<BookSectionExtraction> sections(1);
  sections[0].text = "x";
  ASSERT_TRUE(write_extracted_sections(request, sections, file.string()));
  EXPECT_FALSE(sections[0].href);
  EXPECT_EQ(read_text_file(file), "not json\n");
}

TEST(WriteExtractedSectionsTest, RewritesFileWithoutBlankLinesAndLabelsPendingBook) {
  TempDir dir;
  const fs::path file = dir.path() / "sections.jsonl";
  write_text_file(file,
                  "{\"section_index\":0,\"text\":\"one\"}\n\n   \n"
                  "{\"text\":\"two\",\"section_index\":1,\"chunk_index\":3}\n");
  // Index 9 occurs nowhere in the file, which shows that memory and file are normalised separately
  // and not copied from one another.
  std::vector<BookSectionExtraction> sections(1);
  sections[0].text = "memory";
  sections[0].section_index = 9;
  ASSERT_TRUE(write_extracted_sections(pdf_request(" "), sections, file.string()));
  EXPECT_EQ(sections[0].href, "pdf-page:9");
  EXPECT_NE(sections[0].locator_json->find("pending-book"), std::string::npos);

  std::istringstream lines(read_text_file(file));
  std::string line;
  std::vector<BookSectionExtraction> rewritten;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    auto s = deserialize_book_section_extraction(line);
    ASSERT_TRUE(s) << line;
    rewritten.push_back(*s);
  }
  ASSERT_EQ(rewritten.size(), 2u);
  EXPECT_EQ(rewritten[1].chunk_index, 3u);
  // The line had no title, so section_index 1 becomes Page 2.
  EXPECT_EQ(rewritten[1].chapter_title, "Page 2");
  EXPECT_NE(rewritten[1].locator_json->find("pending-book"), std::string::npos);
  // The staged file took the place of the target, so one name is left.
  EXPECT_EQ(test_support::file_names(dir.path()), std::vector<std::string>{"sections.jsonl"});
}

TEST(WriteExtractedSectionsTest, BadLineFailsAndLeavesFileAsItWas) {
  TempDir dir;
  const fs::path file = dir.path() / "sections.jsonl";
  const std::string content =
      "{\"section_index\":0,\"text\":\"one\"}\n\n{not "
      "json}\n{\"section_index\":1,\"text\":\"x\"}\n";
  write_text_file(file, content);
  std::vector<BookSectionExtraction> sections;
  auto st = write_extracted_sections(pdf_request(), sections, file.string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "cannot parse extracted section line 3 from " + file.string());
  EXPECT_EQ(read_text_file(file), content);
  EXPECT_EQ(test_support::file_names(dir.path()), std::vector<std::string>{"sections.jsonl"});
}

TEST(WriteExtractedSectionsTest, MissingFileOnlyNormalisesMemory) {
  TempDir dir;
  std::vector<BookSectionExtraction> sections(1);
  sections[0].text = "x";
  // A named file that does not exist is no error, and the pass must not create it; the empty
  // listing below proves that.
  ASSERT_TRUE(
      write_extracted_sections(pdf_request(), sections, (dir.path() / "absent.jsonl").string()));
  EXPECT_EQ(sections[0].href, "pdf-page:0");
  EXPECT_TRUE(test_support::file_names(dir.path()).empty());
}

TEST(RemoveFileIfNamedTest, RemovesOnlyNamedFiles) {
  TempDir dir;
  const fs::path file = dir.path() / "s.jsonl";
  write_text_file(file, "x");
  remove_file_if_named(std::nullopt);
  remove_file_if_named(std::string("  "));
  EXPECT_TRUE(fs::exists(file));
  // Spaces around the name are trimmed before the removal, so this reaches the real file.
  remove_file_if_named(" " + file.string() + " ");
  EXPECT_FALSE(fs::exists(file));
  remove_file_if_named(file.string());  // already gone: ignored
}

}  // namespace
}  // namespace bq::book_index
