#include "formats/pdf/pdf_page_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "formats/pdf/pdf_test_support.h"
#include "formats/pdf/pdfium_library.h"
#include "testing/archive/zip_writer.h"

namespace bq::formats::pdf {
namespace {

namespace zt = archive::testing;

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// The sizes the reader lays a page out at: whole points scaled to fit the
// box, times the pixel ratio, bounded.
TEST(PdfPageImage, PixelSizesFitTheBox) {
  const struct {
    float w, h;
    PageImageBox box;
    int pw, ph;
  } cases[] = {
      {612, 792, {1280, 760, 1}, 587, 760},       {612, 792, {1280, 760, 2}, 1175, 1520},
      {612.4f, 791.6f, {1280, 760, 1}, 587, 760}, {842, 595, {1280, 760, 1}, 1075, 760},
      {612, 792, {16384, 16384, 8}, 3165, 4096},  {100000, 1, {100, 100, 1}, 100, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_image_pixel_size(c.w, c.h, c.box), std::make_pair(c.pw, c.ph))
        << c.w << "x" << c.h << " in " << c.box.width << "x" << c.box.height << "@"
        << c.box.pixel_ratio;
  }
}

// A PNG's colour type (IHDR's tenth byte): 0 grey, 2 RGB, 6 RGBA.
int colour_type(const std::vector<std::uint8_t>& png) { return png.size() > 25 ? png[25] : -1; }

// A PNG read back as RGBA rows; empty when libpng cannot read it.
std::vector<std::uint8_t> read_rgba(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  return out;
}

// A page's drawing keeps the fewest channels that hold it, and reads back
// as the very pixels drawn (PDFium's BGRA, red and blue the other way round
// in the PNG).
TEST(PdfPageImage, PageDrawingKeepsTheFewestChannels) {
  const int w = 3, h = 2;
  const auto page = [&](std::vector<std::uint8_t> odd) {
    std::vector<std::uint8_t> bgra;
    for (int i = 0; i < w * h; ++i) {
      const auto v = static_cast<std::uint8_t>(40 * i);
      bgra.insert(bgra.end(), {v, v, v, 0xFF});
    }
    std::copy(odd.begin(), odd.end(), bgra.end() - 4);
    return bgra;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bgra;
    int colour_type;
  } cases[] = {
      {"greys only", page({200, 200, 200, 0xFF}), 0},
      {"one pixel of blue", page({0xFF, 0, 0, 0xFF}), 2},
      {"one pixel a shade off grey", page({200, 200, 201, 0xFF}), 2},
  };
  for (const auto& c : cases) {
    const auto png = encode_page_png(c.bgra, w, h);
    ASSERT_TRUE(png) << c.name << ": " << png.error().chain();
    EXPECT_EQ(colour_type(*png), c.colour_type) << c.name;
    std::vector<std::uint8_t> rgba = c.bgra;
    for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    EXPECT_EQ(read_rgba(*png), rgba) << c.name;
  }
  EXPECT_FALSE(encode_page_png(page({0, 0, 0, 0xFF}), w, h + 1));
  EXPECT_FALSE(encode_page_png({}, 0, 0));
}

TEST(PdfPageImage, PageDrawnToFitAsPng) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "two.pdf";
  testing::write_pdf(path, {{"First page"}, {"Second page", "with more", "lines"}});
  const auto first = render_pdf_page_image(path, 0, {800, 600, 1});
  const auto second = render_pdf_page_image(path, 1, {800, 600, 1});
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_TRUE(second) << second.error().chain();
  for (const auto* image : {&*first, &*second}) {
    ASSERT_GT(image->png.size(), 24u);
    EXPECT_EQ(std::string(image->png.begin() + 1, image->png.begin() + 4), "PNG");
    EXPECT_EQ(be32(image->png, 16), 464u);
    EXPECT_EQ(be32(image->png, 20), 600u);
    EXPECT_EQ(image->width, 464);
    EXPECT_EQ(image->height, 600);
    // Black text on white, its edges smoothed in greys.
    EXPECT_EQ(colour_type(image->png), 0);
  }
  EXPECT_NE(first->png, second->png);
  // The document kept open since is closed, and the next drawing opens the
  // file again to the same picture.
  EXPECT_GE(close_kept_pdf_documents(), 1u);
  EXPECT_EQ(close_kept_pdf_documents(), 0u);
  const auto again = render_pdf_page_image(path, 0, {800, 600, 1});
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(again->png, first->png);
}

TEST(PdfPageImage, Refusals) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "one.pdf";
  testing::write_pdf(path, {{"Only page"}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    int index;
    PageImageBox box;
    std::string error;
  } cases[] = {
      {1, {800, 600, 1}, "PDF page 2 is out of range (1 pages)"},
      {-1, {800, 600, 1}, "PDF page 0 is out of range (1 pages)"},
      {0, {0, 600, 1}, "invalid page image box"},
      {0, {800, -1, 1}, "invalid page image box"},
      {0, {nan, 600, 1}, "invalid page image box"},
      {0, {800, inf, 1}, "invalid page image box"},
      {0, {20000, 600, 1}, "invalid page image box"},
      {0, {800, 600, 0}, "invalid page image box"},
      {0, {800, 600, 9}, "invalid page image box"},
  };
  for (const auto& c : cases) {
    const auto got = render_pdf_page_image(path, c.index, c.box);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().display(), c.error);
  }
  const auto missing = render_pdf_page_image(dir.path() / "missing.pdf", 0, {800, 600, 1});
  EXPECT_FALSE(missing);
}

// Two pages: the first a page of nested forms that fill ten million tiny
// squares (a hundred forms of two hundred forms of five hundred squares,
// some seconds of drawing), the second a blue square.
void write_heavy_pdf(const std::filesystem::path& path) {
  const auto stream = [](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
  };
  const auto repeated = [](int times, const auto& line) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line(i);
    return out;
  };
  const std::string squares = repeated(500, [](int i) {
    return std::to_string(i % 600) + " " + std::to_string((i * 7) % 780) + " 0.5 0.5 re f\n";
  });
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
  testing::write_pdf_objects(
      path,
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R "
       "/Resources << /XObject << /A 5 0 R >> >> >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R >>",
       stream(form + " /Resources << /XObject << /B 6 0 R >> >>",
              repeated(200, [](int) { return std::string("/B Do\n"); })),
       stream(form, squares), stream("", repeated(100, [](int) { return std::string("/A Do\n"); })),
       stream("", "0 0 1 rg 100 100 400 400 re f")});
}

// A page that draws too long, or that is no longer wanted, is given up
// with its own error, and the book's other pages still draw.
TEST(PdfPageImage, AHeavyPageIsGivenUpAndTheOtherPagesStillDraw) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "heavy.pdf";
  write_heavy_pdf(path);
  std::atomic<bool> unwanted{true};
  const struct {
    const char* name;
    PageDrawingBound bound;
    std::string code;
    std::string error;
  } cases[] = {
      {"past its time",
       {std::chrono::milliseconds(100), nullptr},
       "pdf_page_draw_time",
       "PDF page 1 took longer than 100 ms to draw"},
      {"no longer wanted",
       {kPageDrawingTimeLimit, &unwanted},
       "cancelled",
       "the drawing of PDF page 1 was cancelled"},
  };
  for (const auto& c : cases) {
    const auto heavy = render_pdf_page_pixels(path, 0, {612, 792, 1}, c.bound);
    ASSERT_FALSE(heavy) << c.name;
    EXPECT_EQ(heavy.error().code, c.code) << c.name;
    EXPECT_EQ(heavy.error().display(), c.error) << c.name;
    const auto other = render_pdf_page_pixels(path, 1, {612, 792, 1});
    ASSERT_TRUE(other) << c.name << ": " << other.error().chain();
    // The middle of the page is the blue square (BGRA).
    const std::size_t middle =
        (static_cast<std::size_t>(other->height / 2) * other->width + other->width / 2) * 4;
    EXPECT_EQ(other->bgra[middle], 0xFF) << c.name;
    EXPECT_EQ(other->bgra[middle + 1], 0x00) << c.name;
    EXPECT_EQ(other->bgra[middle + 2], 0x00) << c.name;
  }
}

}  // namespace
}  // namespace bq::formats::pdf
