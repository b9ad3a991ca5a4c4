/*
 * Tests the text extraction at two levels: the helpers get strings and counts directly, while
 * whole extractions run on PDFs written to a temporary directory. The latter call use_test_pdfium
 * before extracting, as a library once loaded serves the process to its end. The last test
 * measures memory instead of text.
 */
#include "formats/pdf/pdf_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/pdf/pdf_metadata.h"
#include "formats/pdf/pdf_test_support.h"
#include "testing/archive/zip_writer.h"
#include "testing/memory/peak_rss.h"

namespace bq::formats::pdf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(PdfText, CleaningControlsAndWhitespace) {
  // The literals are split after \x01 and \x85 because the following d and f would be read as
  // further hex digits. C2 85 is U+0085, a control of two bytes.
  EXPECT_EQ(clean_pdf_page_text("a\fb\vc\x01"
                                "d \t\r\n e\xC2\x85"
                                "f"),
            "a b c d e f");
  EXPECT_EQ(clean_pdf_page_text(" \n\t "), "");
}

TEST(PdfText, PageChunksCarryThePdfLocator) {
  // The blank first page gives no chunk, so the only chunk has index 1 and page number 2.
  const auto chunks = build_pdf_page_chunks({"", std::string(500, 'x')});
  ASSERT_EQ(chunks.size(), 1u);
  const auto& c = chunks[0];
  EXPECT_EQ(c.section_index, 1u);
  EXPECT_EQ(c.chunk_index, 0u);
  EXPECT_EQ(c.href, "pdf-page:1");
  EXPECT_EQ(c.chapter_label, "Page 2");
  EXPECT_EQ(c.text.size(), 500u);
  // The snapshot is shortened to 360 bytes while the chunk keeps all 500.
  EXPECT_EQ(c.source_snapshot->size(), 360u);
  const auto locator = nlohmann::json::parse(*c.locator_json);
  EXPECT_EQ(locator["engine"], "pdf");
  EXPECT_EQ(locator["cfi"], "pdf-page:1");
  EXPECT_EQ(locator["cfi_range"], "pdf-page:1");
  EXPECT_EQ(locator["page_index"], 1);
  EXPECT_EQ(locator["page_number"], 2);
  EXPECT_EQ(locator["version"], 1);
}

TEST(PdfText, Notes) {
  EXPECT_THAT(pdf_extraction_notes(0, 0, 0), ElementsAre("PDF extraction returned no pages"));
  EXPECT_THAT(
      pdf_extraction_notes(3, 0, 0),
      ElementsAre("PDF extraction produced no searchable text; this may be scanned or image-only"));
  // Both notes apply: 7 chunks are fewer than 10 pages, and 20 characters are fewer than 32.
  EXPECT_THAT(pdf_extraction_notes(10, 7, 20),
              ElementsAre("PDF extraction produced searchable text on 7/10 pages",
                          "PDF extraction produced very little searchable text"));
  EXPECT_TRUE(pdf_extraction_notes(2, 2, 100).empty());
}

TEST(PdfText, ExtractsPagesThroughTheStandIn) {
  testing::use_test_pdfium();
  archive::testing::TempDir dir;
  const auto path = dir.path() / "book.pdf";
  // Two lines on the first page, none on the second and one on the third.
  testing::write_pdf(path, {{"Hello first page", "More words here"}, {}, {"Second text page"}});
  const auto got = extract_pdf_text(path);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(got->format, book_extractor::BookTextFormat::kPdf);
  EXPECT_EQ(got->extractor, "pdfium");
  ASSERT_EQ(got->chunks.size(), 2u);
  // The break between the two lines has become a single space.
  EXPECT_EQ(got->chunks[0].text, "Hello first page More words here");
  EXPECT_EQ(got->chunks[1].text, "Second text page");
  // The blank second page leaves a gap in the section indexes.
  EXPECT_EQ(got->chunks[1].section_index, 2u);
  // Spaces do not count: 27 letters on the first page and 14 on the third.
  EXPECT_EQ(got->searchable_chars, 41u);
  EXPECT_THAT(got->notes, ElementsAre("PDF extraction produced searchable text on 2/3 pages"));

  const auto scanned = dir.path() / "scan.pdf";
  testing::write_pdf(scanned, {{}, {}, {}});
  EXPECT_THAT(
      extract_pdf_text(scanned)->notes,
      ElementsAre("PDF extraction produced no searchable text; this may be scanned or image-only"));
}

TEST(PdfText, BookTextPastTheLimitIsRefused) {
  testing::use_test_pdfium();
  archive::testing::TempDir dir;
  const auto path = dir.path() / "book.pdf";
  testing::write_pdf(path, {{"Twelve bytes"}, {"and fourteen.."}});
  // The pages hold 12 and 14 bytes, so 26 is just enough and 25 is one too few.
  const auto all = extract_pdf_text(path, 26);
  ASSERT_TRUE(all) << all.error().chain();
  EXPECT_EQ(all->chunks.size(), 2u);
  const auto past = extract_pdf_text(path, 25);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "cannot extract PDF text from " + path.string());
  // The code sits on the cause; the outer error only adds the path.
  EXPECT_EQ(past.error().cause->code, "limit_exceeded");
  EXPECT_EQ(past.error().cause->display(), "PDF text exceeds the configured limit");
}

TEST(PdfText, FailuresAreWrapped) {
  testing::use_test_pdfium();
  archive::testing::TempDir dir;
  // The file starts like a PDF but has no objects, and the expected message is that of PDFium
  // failing to open it.
  const auto junk = dir.write("junk.pdf", archive::testing::to_bytes("%PDF-1.4 nothing here"));
  const auto bad = extract_pdf_text(junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "cannot extract PDF text from " + junk.string());
  EXPECT_EQ(bad.error().cause->display(),
            "PDFium could not open " + junk.string() + ": invalid or corrupt PDF format");

  const auto missing = extract_pdf_text(dir.path() / "none.pdf");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().chain(), HasSubstr("cannot read PDF document "));
}

TEST(PdfText, ALargePdfIsReadFromItsFileAsNeeded) {
  // The peak can be measured only where the system lets it be reset; elsewhere the test is
  // skipped.
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  testing::use_test_pdfium();
  archive::testing::TempDir dir;
  const auto path = dir.path() / "large.pdf";
  testing::write_padded_pdf(path, "Words of a large book", 768ull << 20);

  // The baseline is taken and the peak reset after the file is written, so that writing it does
  // not count.
  const std::uint64_t before = test_memory::resident_bytes("VmRSS");
  ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
  const auto text = extract_pdf_text(path);
  const auto metadata = read_pdf_metadata(path);
  // Read before the assertions, so that it covers just the two readings.
  const std::uint64_t peak = test_memory::resident_bytes();
  ASSERT_TRUE(text) << text.error().chain();
  ASSERT_TRUE(metadata) << metadata.error().chain();
  ASSERT_EQ(text->chunks.size(), 1u);
  EXPECT_EQ(text->chunks[0].text, "Words of a large book");
  EXPECT_EQ(metadata->title, "Padded");
  // The file is padded to 768 MiB, so loading it whole would far exceed the 64 MiB of growth
  // allowed.
  EXPECT_LT(peak - before, 64ull << 20) << "peak resident memory grew by " << (peak - before);
}

}  // namespace
}  // namespace bq::formats::pdf
