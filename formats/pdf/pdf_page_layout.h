// What the reader lays over a PDF page's drawing and around it: the page's
// text as lines placed where PDFium found their characters (so that they can
// be selected, searched and highlighted on the page), and the book's page
// count, title, author and outline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::formats::pdf {

// An outline holds at most this many entries, this many levels deep.
inline constexpr std::size_t kPdfOutlineLimit = 100'000;
inline constexpr int kPdfOutlineDepth = 64;

// A character's box in page space, from the page's bottom left, in points.
struct PdfCharBox {
  double left = 0;
  double right = 0;
  double bottom = 0;
  double top = 0;
};

// A run of text on one line, in points from the page's top left. `eol`: the
// page's text breaks the line after it.
struct PdfTextRun {
  std::string text;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool eol = false;
};

// A link on the page, in points from the page's top left: to a page of the
// book (from 0), or to an address of the web or of mail.
struct PdfPageLink {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<int> page;
  std::string uri;
};

// A page holds at most this many links, each address at most this long;
// links past them are left out.
inline constexpr std::size_t kPdfPageLinkLimit = 10'000;
inline constexpr std::size_t kPdfLinkUriLimit = 8'192;

struct PdfPageLayout {
  double width = 0;
  double height = 0;
  std::vector<PdfTextRun> runs;
  std::vector<PdfPageLink> links;
};

// Whether a link's address may be offered to open: http, https and mailto
// only (a file, a script or a program's address is not).
bool pdf_link_uri_allowed(std::string_view uri);

// The page's text (UTF-16 units, one box each) cut into runs: a line break
// ends a run, and so does a character that is not beside the run on its line
// (another line, or past a gap wider than one and a half times the run's
// height, as between columns). Characters without a box (spaces the text
// adds) stay in the run they fall in; runs without visible text are left out.
std::vector<PdfTextRun> group_text_runs(const std::vector<std::uint16_t>& units,
                                        const std::vector<PdfCharBox>& boxes, double page_height);

// Page `index` (from 0) of the PDF file: its size, text and links. Errors as for
// the page images: the file's and PDFium's, "PDF page {n} is out of range
// ({count} pages)", "PDFium could not load page {n}: {cause}", and "the
// text of PDF page {n} took longer than {ms} ms to read" past
// kPdfPageTextTimeLimit (the file is then opened afresh by its next use).
Result<PdfPageLayout> read_pdf_page_layout(const std::filesystem::path& path, int index);

struct PdfOutlineEntry {
  std::string title;
  // The page it goes to (from 0), when it names one in the book.
  std::optional<int> page;
  std::vector<PdfOutlineEntry> items;
};

struct PdfBookLayout {
  int pages = 0;
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::vector<PdfOutlineEntry> outline;
};

// The page count, the information dictionary's title and author, and the
// outline within the bounds above (an entry seen again ends its level).
Result<PdfBookLayout> read_pdf_book_layout(const std::filesystem::path& path);
// Its two halves: the page count, title and author (no outline), and the
// outline.
Result<PdfBookLayout> read_pdf_book_summary(const std::filesystem::path& path);
Result<std::vector<PdfOutlineEntry>> read_pdf_outline(const std::filesystem::path& path);

}  // namespace bq::formats::pdf
