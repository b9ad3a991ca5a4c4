/*
 * Reads what a reader needs to lay text and links over a PDF's pages, and the book's title, author
 * and outline. For a page, read_loaded_page takes the text and a box for each unit from PDFium,
 * group_text_runs joins them into runs, and read_page_links adds the links. PDFium measures
 * upwards from the bottom of the page, so both turn their boxes over with the page height to count
 * from the top. For a book, the summary and the outline are read in two separate uses of the
 * document.
 */
#include "formats/pdf/pdf_page_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_set>

#include "formats/pdf/pdf_text.h"
#include "formats/pdf/pdfium_library.h"

namespace bq::formats::pdf {
namespace {

// NaN, infinite, empty and reversed boxes all count as no box, so they can't spoil the union or
// the gap test in group_text_runs.
bool has_area(const PdfCharBox& box) {
  return std::isfinite(box.left) && std::isfinite(box.right) && std::isfinite(box.bottom) &&
         std::isfinite(box.top) && box.right > box.left && box.top > box.bottom;
}

// A run being gathered, in page space.
struct OpenRun {
  std::vector<std::uint16_t> units;
  // The union of the boxes of the visible units so far; it means nothing while `boxed` is false.
  PdfCharBox box;
  bool boxed = false;
};

// Line breaks are left out because group_text_runs ends a run at them before it asks this.
bool blank(std::uint16_t unit) { return unit == u' ' || unit == u'\t' || unit == 0xA0; }

constexpr unsigned long kActionGoTo = 1;
constexpr unsigned long kActionUri = 3;

// A link's address, as PDFium writes it (7-bit ASCII and a terminator), or
// nothing when it is longer than the limit.
std::string read_link_uri(const PdfiumLibrary& pdfium, FpdfDocument document, FpdfAction action) {
  // The first call, without a buffer, only asks for the length, terminator included. Below 2 there
  // is no address, and the + 1 in the limit makes room for the terminator.
  const unsigned long needed = pdfium.action_get_uri_path(document, action, nullptr, 0);
  if (needed < 2 || needed > kPdfLinkUriLimit + 1) return {};
  std::string uri(needed, '\0');
  // A second length that differs from the first means the buffer may not hold the whole address,
  // so the link gets none.
  if (pdfium.action_get_uri_path(document, action, uri.data(), needed) != needed) return {};
  while (!uri.empty() && uri.back() == '\0') uri.pop_back();
  return uri;
}

// The page's links that go to one of the book's `pages` or to an address
// that may be opened, in points from the page's top left.
std::vector<PdfPageLink> read_page_links(const PdfiumLibrary& pdfium, FpdfDocument document,
                                         FpdfPage page, double page_height) {
  std::vector<PdfPageLink> links;
  if (!pdfium.has_links()) return links;
  const int pages = pdfium.get_page_count(document);
  int position = 0;
  FpdfLink link = nullptr;
  // `seen` also counts the links skipped below, so the limit bounds the work on a page and not
  // just the size of the result.
  for (std::size_t seen = 0;
       seen < kPdfPageLinkLimit && pdfium.link_enumerate(page, &position, &link) != 0; ++seen) {
    FpdfRectF rect;
    if (link == nullptr || pdfium.link_get_annot_rect(link, &rect) == 0) continue;
    // The rectangle's corners may come in either order, so they are sorted before the area is
    // tested.
    const double left = std::min(rect.left, rect.right);
    const double right = std::max(rect.left, rect.right);
    const double bottom = std::min(rect.top, rect.bottom);
    const double top = std::max(rect.top, rect.bottom);
    if (!(std::isfinite(left) && std::isfinite(right) && std::isfinite(bottom) &&
          std::isfinite(top) && right > left && top > bottom)) {
      continue;
    }
    // On a page 792 high, a link from 700 to 720 gets y = 792 - 720 = 72 and height 20.
    PdfPageLink out{left, page_height - top, right - left, top - bottom, std::nullopt, {}};
    // The link's own destination goes first; its action is asked only when there is none. A link
    // without an action gets type 0, which matches neither kind.
    FpdfDest dest = pdfium.link_get_dest(document, link);
    if (dest == nullptr) {
      FpdfAction action = pdfium.link_get_action(link);
      const unsigned long type = action == nullptr ? 0 : pdfium.action_get_type(action);
      if (type == kActionGoTo) {
        dest = pdfium.action_get_dest(document, action);
      } else if (type == kActionUri) {
        out.uri = read_link_uri(pdfium, document, action);
      }
    }
    if (dest != nullptr) {
      const int to = pdfium.dest_get_page_index(document, dest);
      // A page outside the document leaves `page` unset, and the link is then dropped below for
      // want of an address.
      if (to >= 0 && to < pages) out.page = to;
    }
    if (out.page) {
      out.uri.clear();
    } else if (!pdf_link_uri_allowed(out.uri)) {
      continue;
    }
    links.push_back(std::move(out));
  }
  return links;
}

// The page's text and a box for each of its units, and its links, its text
// read within the time a page's text may take; `stopped` is set when that
// time ended the reading. The caller closes the page.
Result<PdfPageLayout> read_loaded_page(const PdfiumLibrary& pdfium, FpdfDocument document,
                                       FpdfPage page, int index, bool& stopped) {
  const float w = pdfium.get_page_width_f(page);
  const float h = pdfium.get_page_height_f(page);
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) {
    return fail(
        fmt::format("PDFium returned invalid dimensions for page {}: {}x{}", index + 1, w, h));
  }
  PdfPageLayout layout{w, h, {}, {}};
  const BoundedTextPage loaded = load_text_page_within(pdfium, page, kPdfPageTextTimeLimit);
  // Set before the return, as read_pdf_page_layout has to renew the document even though it gets
  // an error.
  stopped = loaded.stopped;
  if (loaded.stopped) {
    return fail(fmt::format("the text of PDF page {} took longer than {} ms to read", index + 1,
                            kPdfPageTextTimeLimit.count()));
  }
  FpdfTextPage text_page = loaded.text_page;
  if (text_page == nullptr) return fail("PDFium returned a null text-page handle");
  // The reading is a lambda so that each of its early returns still passes through the one
  // text_close_page below.
  auto runs = [&]() -> Result<std::vector<PdfTextRun>> {
    const int chars = pdfium.text_count_chars(text_page);
    if (chars < 0)
      return fail(fmt::format("PDFium returned an invalid page text length: {}", chars));
    // A page without text is no error: it gives no runs, and its links are still read.
    if (chars == 0) return std::vector<PdfTextRun>{};
    if (static_cast<std::uint64_t>(chars) > kPdfiumTextLimit) {
      return fail(fmt::format("PDF page text is too large: {} UTF-16 units", chars));
    }
    // One more than the characters, for the terminator that PDFium writes and counts. For 10
    // characters `written` is at most 11, and the resize below leaves 10 units.
    std::vector<std::uint16_t> units(static_cast<std::size_t>(chars) + 1, 0);
    const int written =
        pdfium.text_get_text(text_page, 0, chars, reinterpret_cast<unsigned short*>(units.data()));
    if (written < 1 || written > chars + 1) {
      return fail(fmt::format("PDFium returned an invalid extracted text length: {}/{}", written,
                              chars + 1));
    }
    units.resize(static_cast<std::size_t>(written - 1));
    std::vector<PdfCharBox> boxes(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      PdfCharBox& box = boxes[i];
      if (!pdfium.text_get_char_box(text_page, static_cast<int>(i), &box.left, &box.right,
                                    &box.bottom, &box.top)) {
        // A unit without a box stays in the text; group_text_runs adds it to a run without
        // widening the run.
        box = {};
      }
    }
    return group_text_runs(units, boxes, h);
  }();
  pdfium.text_close_page(text_page);
  if (!runs) {
    return fail(std::move(runs).error().context(
        fmt::format("PDFium could not extract text from page {}", index + 1)));
  }
  layout.runs = std::move(*runs);
  layout.links = read_page_links(pdfium, document, page, h);
  return layout;
}

// A UTF-16LE value that PDFium writes into a buffer it gives the size of.
std::string read_bookmark_title(const PdfiumLibrary& pdfium, FpdfBookmark bookmark) {
  const unsigned long needed = pdfium.bookmark_get_title(bookmark, nullptr, 0);
  // The length is in bytes and the limit in UTF-16 units, hence the * 2.
  if (needed < 2 || needed > kPdfiumTextLimit * 2) return {};
  std::vector<std::uint16_t> units(needed / 2, 0);
  if (pdfium.bookmark_get_title(bookmark, units.data(), units.size() * 2) != needed) return {};
  std::size_t n = units.size();
  while (n > 0 && units[n - 1] == 0) --n;
  return utf16_to_utf8(units.data(), n);
}

std::optional<int> bookmark_page(const PdfiumLibrary& pdfium, FpdfDocument document,
                                 FpdfBookmark bookmark, int pages) {
  FpdfDest dest = pdfium.bookmark_get_dest(document, bookmark);
  // A bookmark may name its page directly or through a go-to action, as links do. One with neither
  // stays in the outline without a page.
  if (dest == nullptr) {
    FpdfAction action = pdfium.bookmark_get_action(bookmark);
    if (action != nullptr && pdfium.action_get_type(action) == kActionGoTo) {
      dest = pdfium.action_get_dest(document, action);
    }
  }
  if (dest == nullptr) return std::nullopt;
  const int page = pdfium.dest_get_page_index(document, dest);
  if (page < 0 || page >= pages) return std::nullopt;
  return page;
}

struct OutlineReader {
  const PdfiumLibrary& pdfium;
  FpdfDocument document;
  int pages;
  // Shared by all levels, so it bounds the whole outline and not one level of it.
  std::unordered_set<FpdfBookmark> seen;

  std::vector<PdfOutlineEntry> level(FpdfBookmark parent, int depth) {
    std::vector<PdfOutlineEntry> entries;
    // Ends the recursion; entries this deep are left out and their parent has no items.
    if (depth >= kPdfOutlineDepth) return entries;
    for (FpdfBookmark at = pdfium.bookmark_get_first_child(document, parent);
         at != nullptr && seen.size() < kPdfOutlineLimit && seen.insert(at).second;
         at = pdfium.bookmark_get_next_sibling(document, at)) {
      PdfOutlineEntry entry;
      entry.title = read_bookmark_title(pdfium, at);
      entry.page = bookmark_page(pdfium, document, at, pages);
      // Children are read before the next sibling, so when the limit is reached the later siblings
      // are the ones lost.
      entry.items = level(at, depth + 1);
      entries.push_back(std::move(entry));
    }
    return entries;
  }
};

}  // namespace

bool pdf_link_uri_allowed(std::string_view uri) {
  if (uri.empty() || uri.size() > kPdfLinkUriLimit) return false;
  for (const char c : uri) {
    // Refuses spaces and control characters, and bytes outside ASCII whether char is signed
    // (negative, so below the space) or not (above '~').
    if (c <= ' ' || c > '~') return false;
  }
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  // Schemes are compared in lower case, so "HTTPS:" passes as "https:" does, while "file:" is
  // refused.
  std::string scheme(uri.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::vector<PdfTextRun> group_text_runs(const std::vector<std::uint16_t>& units,
                                        const std::vector<PdfCharBox>& boxes, double page_height) {
  std::vector<PdfTextRun> runs;
  OpenRun open;
  // Ends the open run: trailing blanks are cut, and a run with no visible unit is dropped. On
  // "\r\n" the second break finds nothing open, so it adds no empty run.
  auto close = [&](bool eol) {
    while (!open.units.empty() && blank(open.units.back())) open.units.pop_back();
    if (open.boxed && !open.units.empty()) {
      runs.push_back({utf16_to_utf8(open.units.data(), open.units.size()), open.box.left,
                      page_height - open.box.top, open.box.right - open.box.left,
                      open.box.top - open.box.bottom, eol});
    } else if (eol && !runs.empty()) {
      runs.back().eol = true;
    }
    open = {};
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t unit = units[i];
    if (unit == u'\n' || unit == u'\r') {
      close(true);
      continue;
    }
    const PdfCharBox box = i < boxes.size() ? boxes[i] : PdfCharBox{};
    // The second unit of a pair goes with the first.
    const bool trailing = unit >= 0xDC00 && unit <= 0xDFFF && !open.units.empty();
    if (trailing || !has_area(box) || blank(unit)) {
      // Blanks inside a run are kept but never start one, and their boxes are not used. Other
      // units without a box are kept even at the start.
      if (!open.units.empty() || !blank(unit)) open.units.push_back(unit);
      continue;
    }
    if (open.boxed) {
      const double middle = (box.top + box.bottom) / 2;
      const double height = open.box.top - open.box.bottom;
      // Tests the middle of the character and not its edges, so a slightly raised or lowered one
      // stays on the line. With a run from 700 to 710, a middle of 708 stays and 693 starts a new
      // run.
      const bool same_line = middle >= open.box.bottom && middle <= open.box.top;
      const double gap = box.left - open.box.right;
      // With a run 10 high that ends at x = 140, a character starting at 155 still joins (gap 15),
      // and one at 156 does not. The last test catches a jump back to wholly left of the run.
      if (!same_line || gap > 1.5 * height || box.right < open.box.left) close(false);
    }
    // Not an else of the block above: close(false) clears `boxed`, so the character that ended one
    // run starts the next here.
    if (!open.boxed) {
      // Units without a box before the first with one (none visible) start it.
      open.box = box;
      open.boxed = true;
    } else {
      open.box.left = std::min(open.box.left, box.left);
      open.box.right = std::max(open.box.right, box.right);
      open.box.bottom = std::min(open.box.bottom, box.bottom);
      open.box.top = std::max(open.box.top, box.top);
    }
    open.units.push_back(unit);
  }
  // Text that ends without a line break still gives its last run, with `eol` false.
  close(false);
  return runs;
}

Result<PdfPageLayout> read_pdf_page_layout(const std::filesystem::path& path, int index) {
  return with_pdf_page(
      path, index,
      [&](PdfiumAccess& access, const PdfiumLibrary& pdfium, FpdfDocument document, FpdfPage page) {
        bool stopped = false;
        auto layout = read_loaded_page(pdfium, document, page, index, stopped);
        // The library may have read the file in part.
        if (stopped) renew_kept_pdf_document(access, path);
        return layout;
      });
}

Result<PdfBookLayout> read_pdf_book_summary(const std::filesystem::path& path) {
  return with_pdf_document(
      path, [&](const PdfiumLibrary& pdfium, FpdfDocument document) -> Result<PdfBookLayout> {
        const int count = pdfium.get_page_count(document);
        if (count < 0) return fail(fmt::format("PDFium returned an invalid page count: {}", count));
        PdfBookLayout book;
        book.pages = count;
        book.title = BQ_TRY(read_pdf_meta_text(pdfium.get_meta_text, document, "Title"));
        book.author = BQ_TRY(read_pdf_meta_text(pdfium.get_meta_text, document, "Author"));
        return book;
      });
}

Result<std::vector<PdfOutlineEntry>> read_pdf_outline(const std::filesystem::path& path) {
  return with_pdf_document(path,
                           [&](const PdfiumLibrary& pdfium,
                               FpdfDocument document) -> Result<std::vector<PdfOutlineEntry>> {
                             // A negative count is not an error here: bookmark_page then finds
                             // every page out of range, and the entries keep only their titles.
                             const int count = pdfium.get_page_count(document);
                             return OutlineReader{pdfium, document, count, {}}.level(nullptr, 0);
                           });
}

Result<PdfBookLayout> read_pdf_book_layout(const std::filesystem::path& path) {
  // A failure in either part fails the whole, so a caller never gets a book without its outline by
  // mistake.
  PdfBookLayout book = BQ_TRY(read_pdf_book_summary(path));
  book.outline = BQ_TRY(read_pdf_outline(path));
  return book;
}

}  // namespace bq::formats::pdf
