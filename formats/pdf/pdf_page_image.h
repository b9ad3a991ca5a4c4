// A page of a PDF drawn by PDFium: the pixels of a loaded page, which the
// first-page cover also uses, and a page of a file drawn to fit a box as a
// PNG, which the reader shows while its own renderer gets the page ready.
#pragma once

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

// The page drawn at `width` x `height` pixels on opaque white, as RGBA rows.
// `noun` names the bitmap in the errors: "PDFium could not allocate the
// {noun} bitmap", "PDFium could not initialize the {noun} bitmap".
Result<std::vector<std::uint8_t>> draw_page_rgba(const PdfiumLibrary& pdfium, FpdfPage page,
                                                 int width, int height, std::string_view noun);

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

// Page `index` (from 0) of the PDF file, drawn to fit the box, as a PNG.
// Errors: the file's and PDFium's, "invalid page image box" for a box that
// is not finite and positive or is past the bounds above, "PDF page {n} is
// out of range ({count} pages)", "PDFium could not load page {n}: {cause}"
// and "PDFium returned invalid dimensions for page {n}: {w}x{h}" (n counted
// from 1).
Result<PdfPageImage> render_pdf_page_image(const std::filesystem::path& path, int index,
                                           const PageImageBox& box);
// The same page, with the same errors, as unencoded pixels.
Result<PdfPagePixels> render_pdf_page_pixels(const std::filesystem::path& path, int index,
                                             const PageImageBox& box);

}  // namespace bq::formats::pdf
