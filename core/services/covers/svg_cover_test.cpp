/*
 * Tests SVG recognition on small strings, and drawing by running the real helper on ordinary and
 * very costly pictures. The drawing tests are skipped where no helper program is found, while the
 * recognition test needs none. One opaque two-colour picture serves for scaling, colour, edge and
 * format checks. The costly pictures run under tightened limits, and each must either fail with
 * the expected message or come back within the box. Expected sizes follow from scaling by the
 * smaller of the two box-to-picture ratios.
 */
#include "core/services/covers/svg_cover.h"

#include <gtest/gtest.h>

#include <string>

#include "core/services/covers/cover_test_support.h"

namespace bq::covers {
namespace {

using test_support::TempDir;

// The span points into the string, so the string must outlive its use. A temporary passed within a
// call is fine, since it lives until the full expression ends.
std::span<const uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test body.
// The do-while makes it one statement.
#define REQUIRE_SVG_HELPER()                                               \
  do {                                                                     \
    if (!svg_helper_program()) GTEST_SKIP() << "built without gdk-pixbuf"; \
  } while (0)

// Blue above and yellow below, together covering the whole canvas, so a correct drawing has no
// transparent pixel.
constexpr std::string_view kOpaque =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="900" viewBox="0 0 600 900">)"
    R"(<rect width="600" height="900" fill="#1d4e89"/>)"
    R"(<rect x="0" y="450" width="600" height="450" fill="#f2c14e"/></svg>)";

TEST(SvgCover, RecognisesSvgDocumentsByTheirFirstElement) {
  struct Case {
    const char* name;
    std::string bytes;
    bool svg;
  };
  // "svgx" shows that the whole name is compared and not just its start, and the html case that an
  // svg further in does not count.
  const Case cases[] = {
      {"plain", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
      {"declaration, comment, doctype and a byte order mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn -->\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD "
       "SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n  <svg>",
       true},
      {"prefixed", "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\">", true},
      {"another element first", "<html><svg/></html>", false},
      {"a longer name", "<svgx/>", false},
      {"unclosed comment", "<!-- <svg>", false},
      {"text first", "hello <svg/>", false},
      {"empty", "", false},
      {"PNG", test_support::png_bytes(2, 2), false},
  };
  // The strings go through the string_view overload, which forwards to the one taking a span.
  for (const Case& c : cases) EXPECT_EQ(looks_like_svg(c.bytes), c.svg) << c.name;
}

TEST(SvgCover, DrawsThePictureToFitTheBoxAndStoresItByItsTransparency) {
  REQUIRE_SVG_HELPER();
  auto image = rasterise_svg_cover(as_bytes(std::string(kOpaque)));
  ASSERT_TRUE(image) << image.error().display();
  // 600 by 900 scaled up to the 900 by 1350 box.
  EXPECT_EQ(image->width, 900u);
  EXPECT_EQ(image->height, 1350u);
  // At a scale of 1.5 the colours meet at row 675. Row 200 is row 133 of the source, in the blue
  // half, and row 1200 is row 800, in the yellow.
  const uint8_t* top = image->pixel(450, 200);
  const uint8_t* bottom = image->pixel(450, 1200);
  EXPECT_EQ(std::vector<uint8_t>(top, top + 4), (std::vector<uint8_t>{0x1d, 0x4e, 0x89, 255}));
  EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 4),
            (std::vector<uint8_t>{0xf2, 0xc1, 0x4e, 255}));
  // Scaled to 170.7 columns, centred in 171, its edges are still opaque.
  SvgRasterLimits thumbnail;
  // The height decides: 256/900 is 0.284, less than 256/600, and 600 times that gives the 170.7
  // columns.
  thumbnail.box_width = thumbnail.box_height = 256;
  auto small = rasterise_svg_cover(as_bytes(std::string(kOpaque)), thumbnail);
  ASSERT_TRUE(small) << small.error().display();
  EXPECT_EQ(small->width, 171u);
  EXPECT_EQ(small->height, 256u);
  // Holds only because the partly covered side columns are made opaque after drawing.
  EXPECT_TRUE(is_opaque(*small));

  struct Case {
    const char* name;
    std::string svg;
    const char* mime;
    ImageFormat format;
  };
  // The circle picture is 40 by 60 and scales by 22.5 to the same 900 by 1350, so one height check
  // serves both cases.
  const Case cases[] = {
      {"opaque", std::string(kOpaque), "image/jpeg", ImageFormat::kJpeg},
      {"transparent",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="60">)"
       R"(<circle cx="20" cy="30" r="10" fill="red"/></svg>)",
       "image/png", ImageFormat::kPng},
  };
  for (const Case& c : cases) {
    auto file = svg_cover_as_file(as_bytes(c.svg));
    ASSERT_TRUE(file) << c.name << ": " << file.error().display();
    EXPECT_EQ(file->mime, c.mime) << c.name;
    // Decoding the result checks that the bytes really are in the format the MIME type claims.
    auto decoded = decode_cover_image(file->bytes);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->format, c.format) << c.name;
    EXPECT_EQ(decoded->height, 1350u) << c.name;
    EXPECT_EQ(is_opaque(*decoded), c.format == ImageFormat::kJpeg) << c.name;
  }
}

// Hostile pictures end within the limits, refused or drawn to fit the box,
// and never read another file.
TEST(SvgCover, HostilePicturesStayWithinTheLimits) {
  REQUIRE_SVG_HELPER();
  TempDir dir;
  // The file exists and is solid red, so a drawing without red shows that it was not read, not
  // that it was missing.
  const auto red = dir.path() / "red.png";
  test_support::write_file(red, test_support::png_bytes(16, 16, {255, 0, 0, 255}));

  std::string deep = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)";
  // Two hundred thousand pairs of tags come to about 1.4 MB, well under the 8 MiB input limit, so
  // the refusal has to come from the helper.
  for (int i = 0; i < 200000; ++i) deep += "<g>";
  deep += R"(<rect width="10" height="10"/>)";
  for (int i = 0; i < 200000; ++i) deep += "</g>";
  deep += "</svg>";

  // Each level holds ten copies of the one below: 10^12 rectangles.
  std::string copies =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
      R"(width="100" height="100"><defs><rect id="l0" width="1" height="1"/>)";
  for (int level = 1; level <= 12; ++level) {
    copies += "<g id=\"l" + std::to_string(level) + "\">";
    for (int k = 0; k < 10; ++k) {
      copies += "<use xlink:href=\"#l" + std::to_string(level - 1) + "\" x=\"" +
                std::to_string(k) + "\"/>";
    }
    copies += "</g>";
  }
  copies += R"(</defs><use xlink:href="#l12"/></svg>)";

  std::string entities = R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY a0 "ha">)";
  // Ten levels of ten references each make &a10; stand for 10^10 copies of "ha", about 20 GB of
  // text from a very short document.
  for (int level = 1; level <= 10; ++level) {
    entities += "<!ENTITY a" + std::to_string(level) + " \"";
    for (int k = 0; k < 10; ++k) entities += "&a" + std::to_string(level - 1) + ";";
    entities += "\">";
  }
  entities += R"(]><svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
              R"(<text>&a10;</text></svg>)";

  // The red file is named twice, as a file URL and as a plain path, each over a green background.
  // Following either would paint the picture red.
  const std::string outside =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
      R"(width="16" height="16"><rect width="16" height="16" fill="#00ff00"/>)"
      R"(<image width="16" height="16" xlink:href="file://)" +
      red.string() + R"("/><image width="16" height="16" xlink:href=")" + red.string() +
      R"("/></svg>)";

  const std::string huge =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000000" height="200000000">)"
      R"(<rect width="100000000" height="200000000" fill="#336699"/></svg>)";

  // Minutes of blurring over the whole box.
  std::string blurs =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="900" height="1350"><defs>)"
      R"(<filter id="b"><feGaussianBlur stdDeviation="40"/></filter></defs>)";
  // Each rectangle covers the box and is half transparent, so none hides those below and each
  // needs its own blur.
  for (int i = 0; i < 3000; ++i) {
    blurs += R"x(<rect width="900" height="1350" opacity="0.5" filter="url(#b)" fill="#)x" +
             std::string(i % 2 ? "123456" : "654321") + "\"/>";
  }
  blurs += "</svg>";

  SvgRasterLimits limits;
  // Two seconds of processor time against ten of wall time lets the processor limit strike first,
  // which is what the "minutes of work" message expects.
  limits.cpu_seconds = 2;
  limits.wall = std::chrono::seconds(10);
  struct Case {
    const char* name;
    std::string svg;
    // Empty: drawn; else a part of the error.
    std::string refused;
  };
  // Where the wording may vary, only the "SVG: " prefix is required; the other refusals must name
  // their particular cause.
  const Case cases[] = {
      {"deeply nested", deep, "Excessive depth"},
      {"a trillion copies", copies, "SVG: "},
      {"entity expansion", entities, "entity reference loop"},
      {"minutes of work", blurs, "more than the 2 s of processor time it may use"},
      {"not a picture", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect", "SVG: "},
      {"another file", outside, ""},
      {"a huge size", huge, ""},
  };
  for (const Case& c : cases) {
    auto image = rasterise_svg_cover(as_bytes(c.svg), limits);
    if (!c.refused.empty()) {
      ASSERT_FALSE(image) << c.name;
      EXPECT_NE(image.error().display().find(c.refused), std::string::npos)
          << c.name << ": " << image.error().display();
      // A refused picture has no pixels, so the checks below apply only to drawn ones.
      continue;
    }
    ASSERT_TRUE(image) << c.name << ": " << image.error().display();
    EXPECT_LE(image->width, limits.box_width) << c.name;
    EXPECT_LE(image->height, limits.box_height) << c.name;
    // Four bytes per pixel: red, green, blue, alpha. The thresholds let slightly blended red
    // count, while the green background and the #336699 fill stay outside them.
    for (size_t i = 0; i < image->rgba.size(); i += 4) {
      const bool red_pixel =
          image->rgba[i] > 200 && image->rgba[i + 1] < 50 && image->rgba[i + 3] > 0;
      ASSERT_FALSE(red_pixel) << c.name << ": another file was drawn";
    }
  }
  // The picture naming another file is drawn without it; the huge one is
  // drawn to the box.
  auto drawn = rasterise_svg_cover(as_bytes(outside), limits);
  ASSERT_TRUE(drawn);
  // Full green in the corner shows that the rest of the picture was still drawn.
  EXPECT_EQ(drawn->pixel(0, 0)[1], 255);
  auto scaled = rasterise_svg_cover(as_bytes(huge), limits);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->height, 1350u);
  // The picture is twice as high as wide, so the height fills the box at 1350 and the width is
  // half of that.
  EXPECT_EQ(scaled->width, 675u);

  SvgRasterLimits small = limits;
  // The opaque picture is longer than 64 bytes, so the same input that was drawn earlier is now
  // refused for its size alone.
  small.max_input_bytes = 64;
  auto refused = rasterise_svg_cover(as_bytes(std::string(kOpaque)), small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "SVG: the picture is larger than the 64 bytes allowed");
}

}  // namespace
}  // namespace bq::covers
