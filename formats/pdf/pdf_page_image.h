// A page of a PDF drawn by PDFium: the pixels of a loaded page, which the
// first-page cover also uses, and a page of a file drawn to fit a box as a
// PNG, which the reader shows while its own renderer gets the page ready.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/error.h"
#include "formats/pdf/pdfium_library.h"

namespace bq::formats::pdf {

// The longest side, in pixels, a page image is drawn at (the reader's own
// drawings have the same bound).
inline constexpr int kPageImageMaxSide = 4096;
// The largest box side and pixel ratio a page image is asked for with.
inline constexpr double kPageImageMaxBox = 16384.0;
inline constexpr double kPageImageMaxRatio = 8.0;

// How long the drawing of a page for the reader may take: a normal page
// takes tens of milliseconds, and one that takes longer than this (a
// content stream of millions of paths, a huge shading) is given up.
inline constexpr std::chrono::milliseconds kPageDrawingTimeLimit{8000};

// What ends a page's drawing before it is done: its time limit, and a flag
// another thread sets once the page is no longer wanted. PDFium asks
// between the steps of its drawing, which is then given up, so that the
// access lock is held no longer than this bound.
struct PageDrawingBound {
  std::chrono::milliseconds most = kPageDrawingTimeLimit;
  const std::atomic<bool>* cancelled = nullptr;
};

// The area a page is shown whole in, in CSS pixels, and the device pixels
// to one of them.
struct PageImageBox {
  double width = 0;
  double height = 0;
  double pixel_ratio = 1;
};

// The pixel size of a page of `width` x `height` points shown whole in the
// box, as the reader lays pages out: the page in whole points, scaled to
// fit the box, times the pixel ratio, its longest side at most
// kPageImageMaxSide and each side at least 1.
std::pair<int, int> page_image_pixel_size(float width, float height, const PageImageBox& box);

// Page `index` (from 0) drawn at `width` x `height` pixels on opaque white,
// as RGBA rows, within `bound`: given up past it with the errors of
// render_pdf_page_image, and `stopped` set (the document may then have been
// read in part, and is to be opened afresh). `noun` names the bitmap in the
// errors: "PDFium could not allocate the {noun} bitmap", "PDFium could not
// initialize the {noun} bitmap".
Result<std::vector<std::uint8_t>> draw_page_rgba(const PdfiumLibrary& pdfium, FpdfPage page,
                                                 int width, int height, std::string_view noun,
                                                 int index, const PageDrawingBound& bound,
                                                 bool& stopped);

struct PdfPageImage {
  std::vector<std::uint8_t> png;
  int width = 0;
  int height = 0;
};

// A page drawn to fit a box as PDFium leaves its pixels: opaque BGRA rows,
// which is the native-endian 32-bit layout cairo paints from directly.
struct PdfPagePixels {
  std::vector<std::uint8_t> bgra;
  int width = 0;
  int height = 0;
};

// A drawn page's opaque BGRA rows as the PNG of the fewest channels that
// hold them: grey where every pixel is grey (a page of black text on white,
// its edges smoothed in greys), else RGB; never alpha. A page of text is
// then a quarter of the bytes to compress, to hold until the reader's image
// has read them, and to inflate there.
Result<std::vector<std::uint8_t>> encode_page_png(std::span<const std::uint8_t> bgra, int width,
                                                  int height);
// The drawn page as that PNG, with its size.
Result<PdfPageImage> encode_page_image(const PdfPagePixels& drawn);

// Page `index` (from 0) of the PDF file, drawn to fit the box within the
// bound, as a PNG. A drawing given up fails with code "pdf_page_draw_time"
// and "PDF page {n} took longer than {ms} ms to draw", or code "cancelled"
// and "the drawing of PDF page {n} was cancelled", and the document is
// opened afresh by the next use (PDFium may have read it in part). Other
// errors: the file's and PDFium's, "PDFium could not draw page {n}", "invalid page image box" for a
// box that is not finite and positive or is past the bounds above, "PDF page {n} is out of range
// ({count} pages)", "PDFium could not load page {n}: {cause}" and "PDFium returned invalid
// dimensions for page {n}: {w}x{h}" (n counted from 1).
Result<PdfPageImage> render_pdf_page_image(const std::filesystem::path& path, int index,
                                           const PageImageBox& box,
                                           const PageDrawingBound& bound = {});
// The same page, with the same errors, as unencoded pixels.
Result<PdfPagePixels> render_pdf_page_pixels(const std::filesystem::path& path, int index,
                                             const PageImageBox& box,
                                             const PageDrawingBound& bound = {});

// A page the PDFium library cannot draw safely in the program's process (the
// stand-in's, from the first page in a Type 3 font on, whose glyph programs
// it draws by recursion without a bound; any page of a file that declares an
// image of more than kPdfImagePixelBound pixels, which is decoded whole) is
// not drawn by the two above: they fail with this code, "PDF page {n} is
// drawn apart: its fonts are drawn by programs of the file" or "... its
// file declares an image of more than {bound} pixels", and
// draw_pdf_page_pixels (pdf_helper.h) draws it in the helper process.
inline constexpr char kPdfPageDrawnApart[] = "pdf_page_drawn_apart";
// Has this process draw every page itself: the helper process, whose end
// costs the program nothing.
void draw_every_page_in_process();
// Fails as above for page `index` of the document where this process may
// not draw it; the first-page cover is refused so too.
Status drawn_here(const PdfiumAccess& access, const PdfiumLibrary& pdfium, FpdfDocument document,
                  int index);

}  // namespace bq::formats::pdf
