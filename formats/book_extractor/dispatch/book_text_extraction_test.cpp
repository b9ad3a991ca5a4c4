/*
 * Checks text extraction from the file name to the index lines, first through its parts alone (the
 * extension key, the record conversion, the Markdown reduction) and then end to end through
 * extract_book_text. The end-to-end tests write small books into a temporary directory of their
 * own and look at the chunks or the error chain that comes back. One of them also measures the
 * resident memory of the whole process, whose peak has to be reset just before each extraction.
 */
#include "formats/book_extractor/dispatch/book_text_extraction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utils/text.h"
#include "formats/pdf/pdf_test_support.h"
#include "formats/text/markdown_marks.h"
#include "testing/archive/zip_writer.h"
#include "testing/memory/peak_rss.h"

namespace bq::formats::book_extractor {
namespace {

namespace zt = archive::testing;
using ::testing::HasSubstr;
using ::testing::Not;

// The pairs fix the edges of the key: only the last extension counts, so a.b.EPUB gives epub, and
// a name whose one dot comes first or last has none. The byte 0xFF is never valid UTF-8: in the
// stem it leaves the key pdf alone, in the extension it empties the key.
TEST(BookFormatExtension, Keys) {
  const std::pair<const char*, const char*> cases[] = {{"/b/Book.TXT", "txt"},
                                                       {"Book.MarkDown", "markdown"},
                                                       {"story.FB2.ZIP", "fbz"},
                                                       {"book.zip", "zip"},
                                                       {"book.prc", "prc"},
                                                       {"README", ""},
                                                       {".txt", ""},
                                                       {"x/..", ""},
                                                       {"a.b.EPUB", "epub"},
                                                       {"book.", ""},
                                                       {"x\xFF.pdf", "pdf"},
                                                       {"x.p\xFF", ""}};
  for (const auto& [path, key] : cases) EXPECT_EQ(book_format_extension(path), key) << path;
}

// Trimming is decided field by field. A label loses its outer spaces and an href of spaces becomes
// absent rather than empty, but the chunk's own text keeps its outer spaces, and a book text of
// whitespace alone becomes absent.
TEST(IntoBookTextExtraction, TrimsAndDropsBlankFields) {
  ExtractedBookText in;
  in.text = "  \n ";
  ExtractedTextChunk chunk;
  chunk.text = " keep me ";
  chunk.href = "  ";
  chunk.chapter_label = " Ch 1 ";
  chunk.locator_json = "{}\n";
  chunk.section_index = 3;
  chunk.chunk_index = 4;
  in.chunks.push_back(chunk);
  const BookTextExtraction out = into_book_text_extraction(in);
  ASSERT_EQ(out.chunks.size(), 1u);
  EXPECT_EQ(out.chunks[0].text, " keep me ");
  EXPECT_FALSE(out.chunks[0].href);
  EXPECT_EQ(out.chunks[0].chapter_title, "Ch 1");
  EXPECT_EQ(out.chunks[0].locator_json, "{}");
  // The input chunk set no snapshot, and the conversion does not make one up from the text.
  EXPECT_FALSE(out.chunks[0].source_snapshot);
  EXPECT_EQ(out.chunks[0].section_index, 3u);
  EXPECT_EQ(out.chunks[0].chunk_index, 4u);
  EXPECT_FALSE(out.text);
}

TEST(ReduceMarkdown, TextAndCodeInOrder) {
  const MarkdownReduction r = reduce_markdown("# Title\n\nSome **bold** `code` text\nnext line\n");
  // A fragment that begins with a space after one that does not end with one
  // leaves two spaces; the chunks collapse them.
  EXPECT_EQ(r.text, "Title Some bold  code  text\nnext line");
  // Whitespace is not counted: Title gives 5 and the six words after it 4 each, so 5 + 24 = 29.
  EXPECT_EQ(r.searchable_chars, 29u);
}

// A text of more marks than a Markdown parse may hold is searched as
// written, as the reader shows it; one within the bound as Markdown.
TEST(ReduceMarkdown, TextOfTooManyMarksIsSearchedAsWritten) {
  std::string dense;
  // Each round adds two asterisks and the loop runs once more than half the bound, which puts the
  // text just past it.
  for (std::size_t i = 0; i <= text::kMaxMarkdownMarks / 2; ++i) dense += "*a* ";
  const MarkdownReduction r = reduce_markdown(dense);
  EXPECT_EQ(r.text, dense);
  // Eight bytes are two rounds of four, so four asterisks go and the text falls below the bound.
  // It is then parsed, and no asterisk is left in the result.
  dense.resize(dense.size() - 8);
  EXPECT_EQ(reduce_markdown(dense).text.find('*'), std::string::npos);
}

TEST(ExtractBookText, PlainTextAndMarkdown) {
  zt::TempDir dir;
  // An empty file is a success with nothing to index, not a failure.
  const auto empty = extract_book_text(dir.write("Empty.TXT", zt::to_bytes("")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->chunks.empty());
  EXPECT_FALSE(empty->text);

  const auto md =
      extract_book_text(dir.write("n.md", zt::to_bytes("# Title\n\nSome *bold* text\n")));
  ASSERT_TRUE(md);
  ASSERT_EQ(md->chunks.size(), 1u);
  // The chunk carries the reduced text with its line breaks collapsed to spaces, while the book's
  // whole text below stays Markdown source and loses only the final newline.
  EXPECT_EQ(md->chunks[0].text, "Title Some bold text");
  EXPECT_EQ(md->text, "# Title\n\nSome *bold* text");
}

TEST(ExtractBookText, RoutesEveryFormat) {
  pdf::testing::use_test_pdfium();
  zt::TempDir dir;
  const std::string fb2 =
      "<FictionBook><body><section><p>Fb2 words</p></section></body></FictionBook>";
  // The at() call throws on an empty list, so a format that yields no chunk fails the test instead
  // of reading past the end.
  EXPECT_EQ(extract_book_text(dir.write("a.fb2", zt::to_bytes(fb2)))->chunks.at(0).text,
            "Fb2 words");
  // The archive's file name ends in .fb2.zip, which gives the key fbz. Under the plain key zip it
  // would not be taken for an FB2 book.
  const auto fbz = zt::ZipWriter().add_deflated("in.fb2", fb2).finish();
  EXPECT_EQ(extract_book_text(dir.write("a.fb2.zip", fbz.bytes))->chunks.size(), 1u);

  // A comic holds only images, so success without chunks is the expected result.
  const auto cbz = zt::ZipWriter().add_stored("1.jpg", "x").finish();
  const auto comic = extract_book_text(dir.write("a.cbz", cbz.bytes));
  ASSERT_TRUE(comic);
  EXPECT_TRUE(comic->chunks.empty());

  const auto pdf_path = dir.path() / "a.pdf";
  pdf::testing::write_pdf(pdf_path, {{"Pdf words"}});
  const auto pdf = extract_book_text(pdf_path);
  ASSERT_TRUE(pdf) << pdf.error().chain();
  // Page labels count from 1, though the page index behind them starts at 0.
  EXPECT_EQ(pdf->chunks.at(0).chapter_title, "Page 1");

  const auto epub = zt::make_epub(
      {{"META-INF/container.xml",
        R"(<container><rootfiles><rootfile full-path="content.opf"/></rootfiles></container>)"},
       {"content.opf",
        R"(<package><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c"/></spine></package>)"},
       {"c.xhtml", "<html><body><p>Epub words</p></body></html>"}});
  const auto e = extract_book_text(dir.write("a.epub", epub.bytes));
  ASSERT_TRUE(e) << e.error().chain();
  EXPECT_EQ(e->chunks.at(0).text, "Epub words");

  // The MOBI family reaches its extractor: the failure is the reader's own.
  const auto mobi = extract_book_text(dir.write("a.azw3", zt::to_bytes("not a palm database")));
  ASSERT_FALSE(mobi);
  // The cause would read "unsupported book format" if no extractor had been chosen, so its absence
  // shows that azw3 was routed.
  EXPECT_THAT(mobi.error().cause->display(), Not(HasSubstr("unsupported book format")));
}

// A chapter whose label is megabytes long (a title, the first paragraph of
// an untitled section, a Contents entry, as a text book's heading becomes)
// is read with the label cut in each of its chunks, where each of hundreds
// of chunks, or of the documents the label carried over to, held all of it
// and the reading took gigabytes.
TEST(ExtractBookText, AChapterLabelOfMegabytesIsCutInEachChunk) {
  // Without a reset the peak would still hold the highest use of earlier tests, and the growth
  // measured below would mean nothing.
  if (!test_memory::reset_peak_resident_bytes()) GTEST_SKIP() << "no peak memory reset";
  zt::TempDir dir;
  std::string words;
  // Each word with its space is 5 characters but 6 bytes, so the label is 3,000,000 characters in
  // 3.6 MB. The two-byte letter also shows whether the cut counts characters or bytes.
  for (int i = 0; i < 600'000; ++i) words += "caf\u00e9 ";
  const std::string body(400'000, 'x');
  const std::string fb2_head =
      "<FictionBook><description><title-info><book-title>B</book-title></title-info>"
      "</description><body>";
  // The one Contents entry's label carries over to each of 300 documents.
  std::vector<std::pair<std::string, std::string>> files = {
      {"META-INF/container.xml",
       R"(<container><rootfiles><rootfile full-path="content.opf"/></rootfiles></container>)"},
      {"nav.xhtml",
       R"(<html xmlns:epub="http://www.idpf.org/2007/ops"><body><nav epub:type="toc"><ol><li><a href="c0.xhtml">)" +
           words + "</a></li></ol></nav></body></html>"}};
  std::string manifest =
      R"(<item id="n" href="nav.xhtml" properties="nav" media-type="application/xhtml+xml"/>)";
  std::string spine;
  // Only c0.xhtml is named in the Contents; the other 299 documents have no entry of their own and
  // take over its label.
  for (int i = 0; i < 300; ++i) {
    const std::string id = "c" + std::to_string(i);
    manifest += "<item id=\"" + id + "\" href=\"" + id +
                ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
    files.emplace_back(id + ".xhtml", "<html><body><p>Part " + id + "</p></body></html>");
  }
  // The package file comes last because its manifest and spine are complete only after the loop.
  files.emplace_back("content.opf", "<package version=\"3.0\"><manifest>" + manifest +
                                        "</manifest><spine>" + spine + "</spine></package>");
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"lead.fb2", zt::to_bytes(fb2_head + "<section><p>" + words + "</p><p>" + body +
                                "</p></section></body></FictionBook>")},
      {"title.fb2", zt::to_bytes(fb2_head + "<section><title><p>" + words + "</p></title><p>" +
                                 body + "</p></section></body></FictionBook>")},
      {"contents.epub", zt::make_epub(files).bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(c.name, c.bytes);
    // The current use is the baseline, read before the peak is reset, so that memory already held
    // by the test's own inputs is not charged to the extraction.
    const std::uint64_t before = test_memory::resident_bytes("VmRSS");
    ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
    const auto text = extract_book_text(path);
    const std::uint64_t peak = test_memory::resident_bytes();
    ASSERT_TRUE(text) << text.error().chain();
    // The floor makes the memory bound below telling: 280 full labels of 3.6 MB would come to
    // about 1 GB, four times what is allowed.
    ASSERT_GE(text->chunks.size(), 280u);
    for (const auto& chunk : text->chunks) {
      // This has to stop the test when it fails, since the next two checks dereference the label.
      ASSERT_TRUE(chunk.chapter_title);
      EXPECT_TRUE(chunk.chapter_title->starts_with("caf\u00e9 caf\u00e9"));
      // The limit is in characters. 240 of them are 48 of the repeated words, or 288 bytes.
      EXPECT_LE(utf8_length(*chunk.chapter_title), kChapterLabelChars);
    }
    EXPECT_LT(peak - before, 256ull << 20) << "peak resident memory grew by " << (peak - before);
  }
}

TEST(ExtractBookText, FailuresAreWrapped) {
  zt::TempDir dir;
  // The extension prc gets a key like any other, but no extractor takes it, so the failure comes
  // from the dispatch itself.
  const auto path = dir.write("book.prc", zt::to_bytes("x"));
  const auto got = extract_book_text(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "native book extraction failed for " + path.string());
  EXPECT_EQ(got.error().cause->display(),
            "unsupported book format for native extractor: " + path.string());

  // A file that cannot be opened is reported through the chain as well, with the read error below
  // the wrapping message.
  const auto missing = extract_book_text(dir.path() / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().chain(), HasSubstr("cannot read"));
}

}  // namespace
}  // namespace bq::formats::book_extractor
