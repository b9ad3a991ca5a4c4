/*
 * Draws one page of a PDF file with PDFium and gives it back as raw BGRA pixels, RGBA pixels or a
 * PNG. The path runs from the box check through with_pdf_page to drawn_here, which may refuse the
 * page for this process, then to the pixel size and a drawing in steps that a time limit or a
 * cancel flag can end. PNG encoding comes after with_pdf_page has returned and works on the pixels
 * alone. The state shared between calls here is one process-wide flag that turns off the refusals
 * of drawn_here.
 */
#include "formats/pdf/pdf_page_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/utils/error_codes.h"
#include "formats/pdf/pdf_metadata.h"
#include "formats/pdf/pdf_object_bounds.h"

namespace bq::formats::pdf {

namespace {

// Read by drawn_here and set by draw_every_page_in_process; nothing here clears it again.
std::atomic<bool> g_every_page_in_process{false};

bool box_is_valid(const PageImageBox& box) {
  // Infinity, NaN and zero are refused, so the divisions and products in page_image_pixel_size
  // stay finite. The upper bound is included: a ratio of 8 passes, 9 does not.
  const auto within = [](double v, double most) { return std::isfinite(v) && v > 0 && v <= most; };
  return within(box.width, kPageImageMaxBox) && within(box.height, kPageImageMaxBox) &&
         within(box.pixel_ratio, kPageImageMaxRatio);
}

}  // namespace

std::pair<int, int> page_image_pixel_size(float width, float height, const PageImageBox& box) {
  // The page's layout size is in whole points, at least one.
  const double w = std::max(1.0, std::round(static_cast<double>(width)));
  const double h = std::max(1.0, std::round(static_cast<double>(height)));
  const double fit = std::min(box.width / w, box.height / h);
  // 612 x 792 points in a 1280 x 760 box at ratio 2: the fit is 760 / 792 = 0.9596 and the factor
  // 1.919, which gives 1175 x 1520. In a 16384 x 16384 box at ratio 8 the second term, 4096 / 792
  // = 5.17, is the smaller and gives 3165 x 4096.
  const double factor =
      std::min(fit * box.pixel_ratio, static_cast<double>(kPageImageMaxSide) / std::max(w, h));
  const auto side = [&](double v) {
    const double r = std::round(v * factor);
    // A very thin page can round to nothing: 100000 x 1 in a 100 x 100 box has a factor of 0.001,
    // so its short side becomes 1 instead of 0.
    if (!(r >= 1.0)) return 1;
    return static_cast<int>(std::min(r, static_cast<double>(kPageImageMaxSide)));
  };
  return {side(w), side(h)};
}

namespace {

// What a page is drawn with: its annotations, and a limited image cache.
constexpr int kDrawFlags = 0x201;

Result<FpdfBitmap> white_bitmap(const PdfiumLibrary& pdfium, std::vector<std::uint8_t>& pixels,
                                int width, int height, std::string_view noun) {
  // PDFium draws straight into this vector, so it must not be resized or freed before the bitmap
  // is destroyed. Four bytes a pixel without row padding match the stride of width * 4 below.
  pixels.assign(static_cast<std::size_t>(width) * height * 4, 0xFF);
  FpdfBitmap bitmap = pdfium.bitmap_create_ex(width, height, 4, pixels.data(), width * 4);
  if (bitmap == nullptr) return fail(fmt::format("PDFium could not allocate the {} bitmap", noun));
  if (!pdfium.bitmap_fill_rect(bitmap, 0, 0, width, height, 0xFFFFFFFFul)) {
    // The caller gets no handle on failure, so the bitmap is released here.
    pdfium.bitmap_destroy(bitmap);
    return fail(fmt::format("PDFium could not initialize the {} bitmap", noun));
  }
  return bitmap;
}


enum class DrawingStop : int { kNone, kTime, kCancelled };

// The pause PDFium asks between the steps of a drawing. It may be asked
// from another thread than the drawing's, so what it records is atomic.
struct DrawingPause {
  FpdfPause pause;
  std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool>* cancelled = nullptr;
  // Why a pause was asked for. PDFium's status tells only that the drawing is unfinished;
  // draw_page_bgra picks its error from this.
  std::atomic<DrawingStop> stop{DrawingStop::kNone};
};

int need_to_pause_now(void* self) {
  auto* pause = static_cast<DrawingPause*>(static_cast<FpdfPause*>(self)->user);
  // The flag is looked at before the clock, so a drawing both unwanted and late is reported as
  // cancelled.
  if (pause->cancelled != nullptr && pause->cancelled->load(std::memory_order_relaxed)) {
    pause->stop.store(DrawingStop::kCancelled);
    return 1;
  }
  if (std::chrono::steady_clock::now() >= pause->deadline) {
    pause->stop.store(DrawingStop::kTime);
    return 1;
  }
  return 0;
}

// Page `index` (from 0) drawn at `width` x `height` pixels on opaque white,
// in PDFium's BGRA, step by step until it is done or the bound ends it;
// `stopped` is set when the bound ended it, the document then perhaps read
// in part.
Result<std::vector<std::uint8_t>> draw_page_bgra(const PdfiumLibrary& pdfium, FpdfPage page,
                                                 int width, int height, std::string_view noun,
                                                 int index, const PageDrawingBound& bound,
                                                 bool& stopped) {
  std::vector<std::uint8_t> pixels;
  FpdfBitmap bitmap = BQ_TRY(white_bitmap(pdfium, pixels, width, height, noun));
  DrawingPause pause;
  pause.pause.need_to_pause_now = need_to_pause_now;
  // The callback is handed only the FpdfPause and finds the deadline and the flag through this
  // pointer, so `pause` must stay in place until the drawing is closed.
  pause.pause.user = &pause;
  pause.deadline = std::chrono::steady_clock::now() + bound.most;
  pause.cancelled = bound.cancelled;
  int status = pdfium.render_page_bitmap_start(bitmap, page, 0, 0, width, height, 0, kDrawFlags,
                                               &pause.pause);
  // Without the second test a drawing past its bound would be continued again and again, as its
  // status stays the same.
  while (status == kFpdfRenderToBeContinued && pause.stop.load() == DrawingStop::kNone) {
    status = pdfium.render_page_continue(page, &pause.pause);
  }
  // Closed whether finished or not, and before the bitmap the drawing writes to is destroyed.
  pdfium.render_page_close(page);
  pdfium.bitmap_destroy(bitmap);
  // The status is looked at before the stop, so a page that finished just as its time ran out is
  // still returned, with `stopped` untouched.
  if (status == kFpdfRenderDone) return pixels;
  const DrawingStop stop = pause.stop.load();
  stopped = stop != DrawingStop::kNone;
  if (stop == DrawingStop::kCancelled) {
    return fail(Error(error_code::kCancelled,
                      fmt::format("the drawing of PDF page {} was cancelled", index + 1)));
  }
  if (stop == DrawingStop::kTime) {
    return fail(Error(error_code::kPdfPageDrawTime,
                      fmt::format("PDF page {} took longer than {} ms to draw", index + 1,
                                  bound.most.count())));
  }
  return fail(fmt::format("PDFium could not draw page {}", index + 1));
}

// Page `index` of the file drawn to fit the box, in PDFium's BGRA, step by
// step until it is done or the bound ends it.
Result<PdfPagePixels> draw_file_page(const std::filesystem::path& path, int index,
                                     const PageImageBox& box, const PageDrawingBound& bound) {
  if (!box_is_valid(box)) return fail("invalid page image box");
  return with_pdf_page(
      path, index,
      [&](PdfiumAccess& access, const PdfiumLibrary& pdfium, FpdfDocument document,
          FpdfPage page) -> Result<PdfPagePixels> {
        BQ_CHECK(drawn_here(access, pdfium, document, index));
        const float w = pdfium.get_page_width_f(page);
        const float h = pdfium.get_page_height_f(page);
        if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) {
          return fail(fmt::format("PDFium returned invalid dimensions for page {}: {}x{}",
                                  index + 1, w, h));
        }
        const auto [pw, ph] = page_image_pixel_size(w, h, box);
        bool stopped = false;
        auto pixels = draw_page_bgra(pdfium, page, pw, ph, "page", index, bound, stopped);
        // Done before the error goes back, while this callback still has `access`; otherwise the
        // next use could meet a document read in part.
        if (stopped) renew_kept_pdf_document(access, path);
        if (!pixels) return fail(std::move(pixels).error());
        return PdfPagePixels{std::move(*pixels), pw, ph};
      });
}

void swap_red_blue(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

bool all_grey(std::span<const std::uint8_t> bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    if (bgra[i] != bgra[i + 1] || bgra[i] != bgra[i + 2]) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_page_png(std::span<const std::uint8_t> bgra, int width,
                                                  int height) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The sign tests are needed beside the size test: 0 x 0 with no bytes would match in size. A 3 x
  // 2 page must have exactly 24 bytes.
  if (width <= 0 || height <= 0 || bgra.size() != pixels * 4) return fail("invalid page pixels");
  if (all_grey(bgra)) {
    std::vector<std::uint8_t> grey(pixels);
    for (std::size_t i = 0; i < pixels; ++i) grey[i] = bgra[i * 4];
    return encode_png(grey, width, height, PngChannels::kGrey, PngSpeed::kFast);
  }
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    rgb[i * 3] = bgra[i * 4 + 2];
    rgb[i * 3 + 1] = bgra[i * 4 + 1];
    rgb[i * 3 + 2] = bgra[i * 4];
  }
  return encode_png(rgb, width, height, PngChannels::kRgb, PngSpeed::kFast);
}

Result<std::vector<std::uint8_t>> draw_page_rgba(const PdfiumLibrary& pdfium, FpdfPage page,
                                                 int width, int height, std::string_view noun,
                                                 int index, const PageDrawingBound& bound,
                                                 bool& stopped) {
  // On failure this returns at once, but `stopped` is already set through the reference. There is
  // no PdfiumAccess here, so renewing the document is left to the caller.
  auto pixels = BQ_TRY(draw_page_bgra(pdfium, page, width, height, noun, index, bound, stopped));
  swap_red_blue(pixels);
  return pixels;
}

Result<PdfPageImage> encode_page_image(const PdfPagePixels& drawn) {
  auto png = BQ_TRY(encode_page_png(drawn.bgra, drawn.width, drawn.height));
  return PdfPageImage{std::move(png), drawn.width, drawn.height};
}

Result<PdfPageImage> render_pdf_page_image(const std::filesystem::path& path, int index,
                                           const PageImageBox& box, const PageDrawingBound& bound) {
  return encode_page_image(BQ_TRY(draw_file_page(path, index, box, bound)));
}

void draw_every_page_in_process() { g_every_page_in_process.store(true); }

Status drawn_here(const PdfiumAccess& access, const PdfiumLibrary& pdfium, FpdfDocument document,
                  int index) {
  // Comes first, so a process told to draw everything skips both tests below.
  if (g_every_page_in_process.load(std::memory_order_relaxed)) return {};
  // The library decodes an image whole, at its declared size, before it is
  // scaled to the page: 30000 x 30000 pixels of a few megabytes' file take
  // gigabytes to draw.
  if (const std::uint64_t pixels = kept_pdf_largest_image(access, document);
      pixels > kPdfImagePixelBound) {
    return fail(Error(kPdfPageDrawnApart,
                      fmt::format("PDF page {} is drawn apart: its file declares an image of "
                                  "more than {} pixels",
                                  index + 1, kPdfImagePixelBound)));
  }
  if (pdfium.uses_glyph_programs != nullptr && pdfium.uses_glyph_programs(document, index) != 0) {
    return fail(Error(kPdfPageDrawnApart,
                      fmt::format("PDF page {} is drawn apart: its fonts are drawn by programs of "
                                  "the file",
                                  index + 1)));
  }
  return {};
}

Result<PdfPagePixels> render_pdf_page_pixels(const std::filesystem::path& path, int index,
                                             const PageImageBox& box,
                                             const PageDrawingBound& bound) {
  return draw_file_page(path, index, box, bound);
}

}  // namespace bq::formats::pdf
