/*
 * Checks PDF page and book reading from the outside: files are drawn with cairo, built by the
 * support helpers or written object by object into a temporary directory, read back, and compared
 * with what went in. Cutting text into runs and judging link addresses are tested on plain values,
 * so those tests need neither a file nor PDFium. The others set up the test PDFium before their
 * first read. Positions are compared from the page's top left, and page indexes count from 0 even
 * where cairo's own page numbers count from 1.
 */
#include "formats/pdf/pdf_page_layout.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "formats/pdf/pdf_test_support.h"
#include "testing/archive/zip_writer.h"

namespace bq::formats::pdf {
namespace {

namespace zt = archive::testing;

// One element per UTF-16 unit, not per character: a character outside the basic plane gives two,
// and so takes two entries in the list of places.
std::vector<std::uint16_t> units_of(std::u16string_view text) { return {text.begin(), text.end()}; }

// A box for each unit: `x` from the page's left, on the line whose top is
// `top` points from the page's top (page 100 high), 10 high, 5 wide; a
// negative `x` is no box.
std::vector<PdfCharBox> boxes_at(const std::vector<std::pair<double, double>>& places) {
  // Page space grows upwards, so the top is turned over: the place {10, 20} gives left 10, right
  // 15, bottom 70 and top 80.
  std::vector<PdfCharBox> boxes;
  for (const auto& [x, top] : places) {
    if (x < 0)
      boxes.push_back({});
    else
      boxes.push_back({x, x + 5, 100 - top - 10, 100 - top});
  }
  return boxes;
}

TEST(PdfPageLayout, TextIsCutIntoRunsByLinesAndGaps) {
  const struct {
    const char* name;
    std::u16string text;
    // One place per unit, in the text's order; the list may be shorter than the text, as the blank
    // page's and the last case's are.
    std::vector<std::pair<double, double>> places;
    // Each run is text, x, y, width, height, eol. With boxes 10 high a gap may be up to 15 wide:
    // in the columns case "b" ends at 20 and "c" starts at 60, so the run is cut, while in "a  b"
    // the gap from 15 to 20 keeps one run, 15 wide.
    std::vector<PdfTextRun> runs;
  } cases[] = {
      {"one line", u"ab c", {{10, 0}, {15, 0}, {20, 0}, {25, 0}}, {{"ab c", 10, 0, 20, 10, false}}},
      {"a line break ends a run and is kept as its end",
       u"ab\ncd",
       {{10, 0}, {15, 0}, {-1, 0}, {10, 20}, {15, 20}},
       {{"ab", 10, 0, 10, 10, true}, {"cd", 10, 20, 10, 10, false}}},
      {"a wide gap on the line is another run (columns)",
       u"ab cd",
       {{10, 0}, {15, 0}, {-1, 0}, {60, 0}, {65, 0}},
       {{"ab", 10, 0, 10, 10, false}, {"cd", 60, 0, 10, 10, false}}},
      {"another line without a break is another run",
       u"abcd",
       {{10, 0}, {15, 0}, {10, 30}, {15, 30}},
       {{"ab", 10, 0, 10, 10, false}, {"cd", 10, 30, 10, 10, false}}},
      {"spaces without boxes stay inside, not at the ends",
       u"  a  b  ",
       {{-1, 0}, {-1, 0}, {10, 0}, {-1, 0}, {-1, 0}, {20, 0}, {-1, 0}, {-1, 0}},
       {{"a  b", 10, 0, 15, 10, false}}},
      {"a pair of units is one character",
       u"a\U0001F600",
       {{10, 0}, {15, 0}, {-1, 0}},
       {{"a\xF0\x9F\x98\x80", 10, 0, 10, 10, false}}},
      {"a page of blanks and breaks has no runs", u" \n \r\n", {}, {}},
      {"units past the boxes have none", u"abc", {{10, 0}}, {{"abc", 10, 0, 5, 10, false}}},
  };
  for (const auto& c : cases) {
    // The page height must be the 100 that boxes_at subtracts from, or every expected y would be
    // off.
    const auto runs = group_text_runs(units_of(c.text), boxes_at(c.places), 100);
    // Stops the test on a differing count, as the loop below indexes both lists by the same i.
    ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].text, c.runs[i].text) << c.name;
      EXPECT_DOUBLE_EQ(runs[i].x, c.runs[i].x) << c.name;
      EXPECT_DOUBLE_EQ(runs[i].y, c.runs[i].y) << c.name;
      EXPECT_DOUBLE_EQ(runs[i].width, c.runs[i].width) << c.name;
      EXPECT_DOUBLE_EQ(runs[i].height, c.runs[i].height) << c.name;
      EXPECT_EQ(runs[i].eol, c.runs[i].eol) << c.name;
    }
  }
}

TEST(PdfPageLayout, PageTextStandsWhereItIsDrawn) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "lines.pdf";
  // Lines at baselines 60 and 84 from the top, from x = 40, in 14-point type.
  testing::write_pdf(path, {{"Harbour tide", "Evening boats"}, {}}, std::nullopt, 400, 300);
  const auto page = read_pdf_page_layout(path, 0);
  ASSERT_TRUE(page) << page.error().chain();
  // Compared at float precision, so rounding finer than a float does not fail the test.
  EXPECT_FLOAT_EQ(page->width, 400);
  EXPECT_FLOAT_EQ(page->height, 300);
  ASSERT_EQ(page->runs.size(), 2u);
  EXPECT_EQ(page->runs[0].text, "Harbour tide");
  EXPECT_EQ(page->runs[1].text, "Evening boats");
  for (std::size_t i = 0; i < 2; ++i) {
    const PdfTextRun& run = page->runs[i];
    // Gives 60 for the first line and 84 for the second. The bounds below are loose because the
    // exact box depends on the font: the first run has to start above 54 and reach below 59.
    const double baseline = 60 + 24.0 * i;
    EXPECT_NEAR(run.x, 40, 2) << i;
    EXPECT_LT(run.y, baseline - 6) << i;
    EXPECT_GT(run.y + run.height, baseline - 1) << i;
    EXPECT_GT(run.height, 10) << i;
    // Less than the 24 points between baselines, so a run that had swallowed both lines would
    // fail.
    EXPECT_LT(run.height, 22) << i;
    EXPECT_GT(run.width, 60) << i;
  }
  EXPECT_TRUE(page->runs[0].eol);

  // The second page was written without lines: it reads as a success with no runs, not as an
  // error.
  const auto empty = read_pdf_page_layout(path, 1);
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_TRUE(empty->runs.empty());

  // Index 2 is the first past the end; the message counts pages from 1 and so names page 3.
  const auto past = read_pdf_page_layout(path, 2);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().display(), "PDF page 3 is out of range (2 pages)");
}

TEST(PdfPageLayout, BookGivesPagesTitleAndOutline) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "outlined.pdf";
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 200, 200);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Tide Tables");
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, "Harbour Office");
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < 3; ++i) cairo_show_page(cr);
  // cairo counts pages from 1, so "page=2" is expected back as index 1. The returned id is what
  // nests "Neap tides" under this entry.
  const int spring = cairo_pdf_surface_add_outline(surface, CAIRO_PDF_OUTLINE_ROOT, "Spring",
                                                   "page=2", CAIRO_PDF_OUTLINE_FLAG_OPEN);
  cairo_pdf_surface_add_outline(surface, spring, "Neap tides", "page=3",
                                cairo_pdf_outline_flags_t{});
  cairo_pdf_surface_add_outline(surface, CAIRO_PDF_OUTLINE_ROOT, "Ebb – Flut", "page=1",
                                cairo_pdf_outline_flags_t{});
  cairo_destroy(cr);
  // Finishing the surface completes the file, so it has to come before the read below.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);

  const auto book = read_pdf_book_layout(path);
  ASSERT_TRUE(book) << book.error().chain();
  EXPECT_EQ(book->pages, 3);
  EXPECT_EQ(book->title, "Tide Tables");
  EXPECT_EQ(book->author, "Harbour Office");
  ASSERT_EQ(book->outline.size(), 2u);
  EXPECT_EQ(book->outline[0].title, "Spring");
  EXPECT_EQ(book->outline[0].page, 1);
  ASSERT_EQ(book->outline[0].items.size(), 1u);
  EXPECT_EQ(book->outline[0].items[0].title, "Neap tides");
  EXPECT_EQ(book->outline[0].items[0].page, 2);
  EXPECT_EQ(book->outline[1].title, "Ebb – Flut");
  // An optional holding 0 differs from an empty one: this also checks that the first page is not
  // taken for no page.
  EXPECT_EQ(book->outline[1].page, 0);
  EXPECT_TRUE(book->outline[1].items.empty());

  const auto plain = dir.path() / "plain.pdf";
  testing::write_pdf(plain, {{"One"}});
  const auto none = read_pdf_book_layout(plain);
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_EQ(none->pages, 1);
  EXPECT_FALSE(none->author);
  EXPECT_TRUE(none->outline.empty());
}

// A page's links stand where they are drawn, from the page's top left: one
// to a page of the book, one to the web; links to a script, a file or
// nowhere are left out.
TEST(PdfPageLayout, PageLinksGoToPagesAndWebAddressesOnly) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "linked.pdf";
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 400, 300);
  cairo_t* cr = cairo_create(surface);
  // cairo writes no links on a page with nothing drawn.
  cairo_rectangle(cr, 0, 0, 4, 4);
  cairo_fill(cr);
  const char* links[] = {
      "rect=[40 40 100 20] dest='neap'",
      "rect=[40 100 120 30] uri='https://example.org/tides?day=1'",
      "rect=[40 160 100 20] uri='javascript:alert(1)'",
      "rect=[40 200 100 20] uri='file:///etc/passwd'",
  };
  // Nothing is drawn between begin and end: each link's area comes from its rect, given as x, y,
  // width and height from the top left.
  for (const char* link : links) {
    cairo_tag_begin(cr, CAIRO_TAG_LINK, link);
    cairo_tag_end(cr, CAIRO_TAG_LINK);
  }
  cairo_show_page(cr);
  // Ends a blank second page, which puts the destination 'neap' on the third, index 2, and leaves
  // index 1 as a page without links.
  cairo_show_page(cr);
  cairo_tag_begin(cr, CAIRO_TAG_DEST, "name='neap'");
  cairo_rectangle(cr, 0, 0, 4, 4);
  cairo_fill(cr);
  cairo_tag_end(cr, CAIRO_TAG_DEST);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  // cairo keeps an error on the surface, so one check after finishing covers the tags too; it must
  // come before the surface is destroyed.
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);

  const auto page = read_pdf_page_layout(path, 0);
  ASSERT_TRUE(page) << page.error().chain();
  ASSERT_EQ(page->links.size(), 2u);
  // The order of the two links is left open: whichever has a page is taken as the page link, and
  // the other as the web link.
  const bool page_first = page->links[0].page.has_value();
  const PdfPageLink& to_page = page->links[page_first ? 0 : 1];
  EXPECT_EQ(to_page.page, 2);
  EXPECT_EQ(to_page.uri, "");
  EXPECT_NEAR(to_page.x, 40, 1);
  EXPECT_NEAR(to_page.y, 40, 1);
  EXPECT_NEAR(to_page.width, 100, 1);
  EXPECT_NEAR(to_page.height, 20, 1);
  const PdfPageLink& to_web = page->links[page_first ? 1 : 0];
  EXPECT_FALSE(to_web.page);
  EXPECT_EQ(to_web.uri, "https://example.org/tides?day=1");
  EXPECT_NEAR(to_web.y, 100, 1);
  EXPECT_NEAR(to_web.height, 30, 1);

  const auto unlinked = read_pdf_page_layout(path, 1);
  ASSERT_TRUE(unlinked) << unlinked.error().chain();
  EXPECT_TRUE(unlinked->links.empty());
}

TEST(PdfPageLayout, OnlyWebAndMailAddressesMayBeOpened) {
  // The scheme is matched whatever its case; a space, a control character or a missing scheme
  // refuses the address.
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.org/a", true},  {"HTTP://example.org", true},
      {"mailto:harbour@example.org", true}, {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},     {"data:text/html,hi", false},
      {"https://exa mple.org", false},   {"https://example.org/\x01", false},
      {"example.org/tides", false},      {"", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(pdf_link_uri_allowed(uri), allowed) << uri;
  EXPECT_FALSE(pdf_link_uri_allowed("https://" + std::string(kPdfLinkUriLimit, 'a')));
}

// Entries that share one long title object: the outline ends once its
// titles pass 16 Mi units (here with the 168th entry), where it held every
// title of any count of entries.
TEST(PdfPageLayout, OutlineTitlesAreBoundedInAll) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "titles.pdf";
  constexpr int kEntries = 300;
  constexpr std::size_t kTitle = 100'000;
  // Objects are numbered from 1 in this order: the shared title is object 5 and the entries are 6
  // to 305, so /Last is 5 + 300.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
      fmt::format("<< /First 6 0 R /Last {} 0 R /Count {} >>", 5 + kEntries, kEntries),
      "(" + std::string(kTitle, 'T') + ")"};
  for (int n = 0; n < kEntries; ++n) {
    // Entry n is object 6 + n and points on to 7 + n; the last has no /Next, which ends the chain.
    objects.push_back(fmt::format("<< /Title 5 0 R /Parent 4 0 R{} /Dest [3 0 R /Fit] >>",
                                  n + 1 < kEntries ? fmt::format(" /Next {} 0 R", 7 + n) : ""));
  }
  testing::write_pdf_objects(path, objects);
  const auto book = read_pdf_book_layout(path);
  ASSERT_TRUE(book) << book.error().chain();
  // 167 titles come to 16,700,000 units, still under 16,777,216; the 168th brings 16,800,000 and
  // is kept whole, and nothing follows it.
  ASSERT_EQ(book->outline.size(), 168u);
  EXPECT_EQ(book->outline.back().title, std::string(kTitle, 'T'));
  EXPECT_EQ(book->outline.back().page, 0);
}

// The documents kept open between reads never stand in for a file that
// changed: one written again in place, one renamed over, one deleted, and
// more files read in turn than are kept.
TEST(PdfPageLayout, ReadsAFileThatChangedSinceItWasReadAgain) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "book.pdf";
  // A failed read gives -1, which matches none of the counts expected below.
  const auto pages = [&](const std::filesystem::path& p) {
    auto book = read_pdf_book_layout(p);
    return book ? book->pages : -1;
  };
  testing::write_pdf(path, {{"One"}});
  ASSERT_EQ(pages(path), 1);
  testing::write_pdf(path, {{"One"}, {"Two"}});
  EXPECT_EQ(pages(path), 2) << "written again in place";

  const auto staged = dir.path() / "book.pdf.staged";
  testing::write_pdf(staged, {{"One"}, {"Two"}, {"Three"}});
  std::filesystem::rename(staged, path);
  EXPECT_EQ(pages(path), 3) << "renamed over";

  std::vector<std::filesystem::path> others;
  for (int i = 1; i <= 4; ++i) {
    others.push_back(dir.path() / fmt::format("other-{}.pdf", i));
    // File i has i pages, so a document answering for the wrong path shows up in its page count.
    testing::write_pdf(others.back(), std::vector<std::vector<std::string>>(i, {"Page"}));
  }
  // The second round comes back to each file after the four others were read in between.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pages(others[i]), i + 1) << others[i];
    EXPECT_EQ(pages(path), 3);
  }

  std::filesystem::remove(path);
  const auto gone = read_pdf_book_layout(path);
  // The error may only be looked at once the read is known to have failed.
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().chain().find("cannot read PDF document"), std::string::npos)
      << gone.error().chain();
}

}  // namespace
}  // namespace bq::formats::pdf
