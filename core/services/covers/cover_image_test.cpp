#include "core/services/covers/cover_image.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/services/covers/cover_test_support.h"
#include "testing/child_process.h"

namespace bq::covers {
namespace {

using test_support::jpeg_bytes;
using test_support::png_bytes;
using test_support::solid_image;

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A JPEG whose APP1 segment carries an EXIF orientation.
std::string jpeg_with_orientation(const CoverImage& image, int orientation) {
  std::string exif("Exif\0\0", 6);
  exif += std::string("MM\0*\0\0\0\x08", 8);
  exif += std::string("\0\x01", 2);                    // one entry
  exif += std::string("\x01\x12\0\x03\0\0\0\x01", 8);  // orientation, SHORT, 1
  exif += std::string(1, '\0') + char(orientation) + std::string(2, '\0');
  exif += std::string(4, '\0');  // no next IFD
  return test_support::raw_jpeg(image, false, exif);
}

std::string webp_bytes(const CoverImage& image) {
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), int(image.width), int(image.height),
                                             int(image.width * 4), &out);
  std::string bytes(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return bytes;
}

// An animated WebP of one 2 by 2 frame on a canvas of the given size: the
// canvas is what the animation decoder allocates, twice, when it opens.
std::string animated_webp(uint32_t canvas_width, uint32_t canvas_height) {
  const auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
    return out;
  };
  const std::string vp8l("\x2f\x01\x40\x00\x00\x07\x10\xfd\x8f\xfe\x07\x22\xa2\xff\x01", 15);
  std::string frame = le(0, 3) + le(0, 3) + le(1, 3) + le(1, 3) + le(100, 3) + std::string(1, '\2');
  frame += "VP8L" + le(uint32_t(vp8l.size()), 4) + vp8l + std::string(1, '\0');
  std::string body = "WEBP";
  body += "VP8X" + le(10, 4) + std::string(1, '\x02') + std::string(3, '\0') +
          le(canvas_width - 1, 3) + le(canvas_height - 1, 3);
  body += "ANIM" + le(6, 4) + std::string(4, '\xff') + le(0, 2);
  body += "ANMF" + le(uint32_t(frame.size()), 4) + frame;
  return "RIFF" + le(uint32_t(body.size()), 4) + body;
}

// A progressive JPEG whose last scan is repeated until it has `scans`
// scans; the decoder takes a repeated scan as a bad progression, warns and
// goes on.
std::string jpeg_of_scans(int scans) {
  const std::string jpeg = test_support::raw_jpeg(solid_image(16, 16, {40, 90, 200, 255}), false,
                                                  {}, /*progressive=*/true);
  // Entropy-coded bytes stuff every 0xFF, so 0xFF 0xDA is always a marker.
  int written = 0;
  std::size_t last = 0;
  for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos;
       at = jpeg.find("\xFF\xDA", at + 2)) {
    ++written;
    last = at;
  }
  const std::size_t end = jpeg.size() - 2;  // the end-of-image marker
  const std::string scan = jpeg.substr(last, end - last);
  std::string out = jpeg.substr(0, end);
  for (int i = written; i < scans; ++i) out += scan;
  return out + "\xFF\xD9";
}

int gif_write(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
  return length;
}

// A 3 by 2 GIF with a red and a transparent column pattern.
std::string gif_bytes() {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, 3, 2, 1, 0, map);
  GraphicsControlBlock control{};
  control.TransparentColor = 1;
  GifByteType ext[4];
  const size_t n = EGifGCBToExtension(&control, ext);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
  EGifPutImageDesc(gif, 0, 0, 3, 2, false, nullptr);
  GifPixelType rows[2][3] = {{0, 1, 0}, {0, 0, 1}};
  for (auto& row : rows) EGifPutLine(gif, row, 3);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(CoverImageDecoding, RecognisesTheFormatFromTheBytesAndReportsItsPixelFormat) {
  struct Case {
    const char* name;
    std::string bytes;
    ImageFormat format;
    bool alpha;
  };
  const Case cases[] = {
      {"png", png_bytes(4, 3), ImageFormat::kPng, false},
      {"png with alpha", png_bytes(4, 3, {1, 2, 3, 100}), ImageFormat::kPng, true},
      {"jpeg", jpeg_bytes(4, 3), ImageFormat::kJpeg, false},
      {"webp", webp_bytes(solid_image(4, 3, {9, 9, 9, 128})), ImageFormat::kWebp, true},
  };
  for (const Case& c : cases) {
    auto image = decode_cover_image(as_bytes(c.bytes));
    ASSERT_TRUE(image) << c.name << ": " << image.error().display();
    EXPECT_EQ(image->format, c.format) << c.name;
    EXPECT_EQ(image->width, 4u) << c.name;
    EXPECT_EQ(image->height, 3u) << c.name;
    EXPECT_EQ(image->has_alpha, c.alpha) << c.name;
    EXPECT_EQ(image->rgba.size(), 4u * 3 * 4) << c.name;
  }
}

TEST(CoverImageDecoding, GifFirstFrameKeepsItsTransparentColour) {
  auto image = decode_cover_image(as_bytes(gif_bytes()));
  ASSERT_TRUE(image) << image.error().display();
  EXPECT_EQ(image->format, ImageFormat::kGif);
  EXPECT_TRUE(image->has_alpha);
  const uint8_t* red = image->pixel(0, 0);
  EXPECT_EQ(red[0], 255);
  EXPECT_EQ(red[3], 255);
  EXPECT_EQ(image->pixel(1, 0)[3], 0);
  EXPECT_EQ(image->pixel(2, 1)[3], 0);
}

TEST(CoverImageDecoding, RefusesWhatItCannotReadOrWhatExceedsTheLimits) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message_part;
  };
  const Case cases[] = {
      {"empty", "", "format could not be determined"},
      {"text", "hello, world", "format could not be determined"},
      {"16385 wide", png_bytes(16385, 1), "width 16385 exceeds"},
      {"16385 high", png_bytes(1, 16385), "height 16385 exceeds"},
      {"truncated png", png_bytes(40, 40).substr(0, 60), "PNG"},
  };
  for (const Case& c : cases) {
    auto image = decode_cover_image(as_bytes(c.bytes));
    ASSERT_FALSE(image) << c.name;
    EXPECT_NE(image.error().display().find(c.message_part), std::string::npos)
        << c.name << ": " << image.error().display();
  }
  EXPECT_TRUE(decode_cover_image(as_bytes(png_bytes(16384, 1))));
  auto animated = decode_cover_image(as_bytes(animated_webp(3, 2)));
  ASSERT_TRUE(animated) << animated.error().display();
  EXPECT_EQ(animated->width, 3u);
  EXPECT_EQ(animated->height, 2u);
  DecodeOptions small;
  small.limits.max_bytes = 1000;
  EXPECT_FALSE(decode_cover_image(as_bytes(png_bytes(20, 20)), small));
}

// An animated WebP beyond the limits is refused from its header, before the
// animation decoder allocates its canvas twice: a file of a hundred bytes
// took 2 GiB (or 32 GiB, and failed as an invalid animation when the
// system would not give them). Decoded in a child whose address space is
// what the default limits need and little more.
TEST(CoverImageDecoding, AnAnimatedWebpBeyondTheLimitsIsRefusedBeforeItsCanvasIsAllocated) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
#endif
  const std::string refused = bq::test_support::run_in_child([] {
    const rlimit limit{1536ull << 20, 1536ull << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    std::string out;
    for (const auto& [width, height] : {std::pair{65535u, 65535u}, std::pair{16384u, 16384u}}) {
      auto image = decode_cover_image(as_bytes(animated_webp(width, height)));
      out += (image ? std::string("decoded") : image.error().display()) + "\n";
    }
    return out;
  });
  EXPECT_EQ(refused,
            "image width 65535 exceeds the limit of 16384 pixels\n"
            "decoding a 16384x16384 image needs more than 268435456 bytes\n");
}

// Each scan of a progressive JPEG is a pass over the whole picture: a file
// of a few hundred kilobytes repeating one scan made a 64-megapixel
// picture take minutes. Real files have a dozen or so.
TEST(CoverImageDecoding, AJpegOfTooManyScansIsRefused) {
  const auto decoded = decode_cover_image(as_bytes(jpeg_of_scans(500)));
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->width, 16u);
  const auto refused = decode_cover_image(as_bytes(jpeg_of_scans(501)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "JPEG: more than 500 scans");
}

TEST(CoverImageDecoding, AJpegWithAnotherNameStillDecodesAsJpeg) {
  const std::string bytes = jpeg_bytes(8, 8);
  auto image = decode_cover_image(as_bytes(bytes));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, ImageFormat::kJpeg);
}

TEST(CoverImageDecoding, JpegMayBeDecodedAtAReducedScale) {
  DecodeOptions options;
  options.min_long_edge = 150;
  auto image = decode_cover_image(as_bytes(jpeg_bytes(800, 400)), options);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 200u);  // 1/4 keeps 200 >= 150, 1/8 would not
  options.min_long_edge = 0;
  EXPECT_EQ(decode_cover_image(as_bytes(jpeg_bytes(800, 400)), options)->width, 800u);
}

TEST(CoverImageOrientation, QuarterTurnsSwapTheSidesAndMovePixels) {
  // Column x = 0 red, the rest blue: after a clockwise quarter turn the red
  // pixels form the top row.
  CoverImage source = solid_image(3, 2, {0, 0, 255, 255});
  for (uint32_t y = 0; y < 2; ++y) {
    std::memcpy(source.pixel(0, y), "\xff\x00\x00\xff", 4);
  }
  struct Case {
    int orientation;
    uint32_t width, height;
    uint32_t red_x, red_y;  // one pixel that must be red afterwards
  };
  const Case cases[] = {{1, 3, 2, 0, 0}, {2, 3, 2, 2, 0}, {3, 3, 2, 2, 1}, {4, 3, 2, 0, 1},
                        {5, 2, 3, 0, 0}, {6, 2, 3, 1, 0}, {7, 2, 3, 1, 2}, {8, 2, 3, 0, 2}};
  for (const Case& c : cases) {
    CoverImage image = source;
    image.orientation = c.orientation;
    apply_orientation(image);
    EXPECT_EQ(image.width, c.width) << c.orientation;
    EXPECT_EQ(image.height, c.height) << c.orientation;
    EXPECT_EQ(image.pixel(c.red_x, c.red_y)[0], 255) << c.orientation;
    EXPECT_EQ(image.orientation, 1);
  }
}

TEST(CoverImageOrientation, TheExifOrientationOfAJpegIsReported) {
  auto image = decode_cover_image(as_bytes(jpeg_with_orientation(solid_image(6, 4, {}), 6)));
  ASSERT_TRUE(image) << image.error().display();
  EXPECT_EQ(image->orientation, 6);
  apply_orientation(*image);
  EXPECT_EQ(image->width, 4u);
  EXPECT_EQ(image->height, 6u);
}

TEST(CoverImageEncoding, PngAndJpegRoundTrip) {
  CoverImage image = solid_image(10, 7, {10, 200, 30, 255});
  auto png = encode_cover_png(image);
  ASSERT_TRUE(png);
  auto back = decode_cover_image(as_bytes(*png));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->has_alpha);
  EXPECT_EQ(std::memcmp(back->pixel(3, 3), image.pixel(3, 3), 4), 0);

  auto jpeg = encode_cover_jpeg(image, 90, ChromaSampling::kFull);
  ASSERT_TRUE(jpeg);
  // SOI, then the JFIF segment; no APP1 (EXIF) or APP2 (ICC) segment.
  EXPECT_EQ(jpeg->substr(0, 4), "\xFF\xD8\xFF\xE0");
  EXPECT_EQ(jpeg->substr(6, 5), std::string("JFIF\0", 5));
  EXPECT_EQ(jpeg->find("\xFF\xE1"), std::string::npos);
  EXPECT_EQ(jpeg->find("\xFF\xE2"), std::string::npos);
  auto decoded = decode_cover_image(as_bytes(*jpeg));
  ASSERT_TRUE(decoded);
  EXPECT_NEAR(decoded->pixel(5, 5)[1], 200, 3);
}

// An image marked as having alpha is written as RGB when every pixel is
// opaque, and keeps its alpha channel when one pixel is not; either way the
// pixels read back as they were.
TEST(CoverImageEncoding, PngDropsAlphaOnlyWhenEveryPixelIsOpaque) {
  struct Case {
    const char* name;
    std::optional<Rgba> last_pixel;  // the bottom-right pixel, when it differs
    char colour_type;                // the IHDR's: 2 RGB, 6 RGBA
  };
  const Case cases[] = {
      {"opaque", std::nullopt, 2},
      {"one translucent pixel", Rgba{9, 8, 7, 128}, 6},
      {"one transparent pixel", Rgba{0, 0, 0, 0}, 6},
  };
  for (const Case& c : cases) {
    for (const PngSpeed speed : {PngSpeed::kDefault, PngSpeed::kFast, PngSpeed::kSmooth}) {
      CoverImage image = CoverImage::blank(6, 5, true);
      fill_image(image, 40, 90, 160, 255);
      if (c.last_pixel) {
        const Rgba p = *c.last_pixel;
        const uint8_t last[4] = {p.r, p.g, p.b, p.a};
        std::memcpy(image.pixel(5, 4), last, 4);
      }
      auto png = encode_cover_png(image, speed);
      ASSERT_TRUE(png) << c.name;
      ASSERT_GT(png->size(), 25u) << c.name;
      EXPECT_EQ((*png)[25], c.colour_type) << c.name;
      auto back = decode_cover_image(as_bytes(*png));
      ASSERT_TRUE(back) << c.name;
      EXPECT_EQ(back->has_alpha, c.last_pixel.has_value()) << c.name;
      EXPECT_EQ(back->rgba, image.rgba) << c.name;
    }
  }
}

TEST(CoverImageScaling, FitsKeepingTheProportions) {
  struct Case {
    uint32_t w, h;
    double box_w, box_h;
    uint32_t out_w, out_h;
  };
  const Case cases[] = {{100, 150, 256, 256, 171, 256},       {3000, 1000, 512, 512, 512, 171},
                        {4000, 3000, 1800, 1800, 1800, 1350}, {1800, 4000, 1800, 1800, 810, 1800},
                        {3601, 1, 1800, 1800, 1800, 1},       {1000, 1000, 160, 160, 160, 160}};
  for (const Case& c : cases) {
    EXPECT_EQ(fit_within(c.w, c.h, c.box_w, c.box_h), std::make_pair(c.out_w, c.out_h))
        << c.w << "x" << c.h;
  }
}

TEST(CoverImageScaling, EveryFilterKeepsAUniformColourAndReachesTheSize) {
  const CoverImage image = solid_image(90, 135, {50, 100, 150, 255});
  const CoverImage scaled[] = {resize_area(image, 171, 256), resize_area(image, 17, 25),
                               resize_image(image, 36, 54, ResampleFilter::kTriangle),
                               resize_image(image, 300, 450, ResampleFilter::kLanczos3)};
  for (const CoverImage& s : scaled) {
    ASSERT_EQ(s.rgba.size(), size_t(s.width) * s.height * 4);
    const uint8_t* p = s.pixel(s.width / 2, s.height / 2);
    EXPECT_EQ(p[0], 50);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 150);
    EXPECT_EQ(p[3], 255);
  }
  EXPECT_EQ(scaled[0].width, 171u);
  EXPECT_EQ(scaled[3].height, 450u);
}

// A picture of three columns whose every row is one shade of grey, given
// top to bottom.
CoverImage rows_of_grey(const std::vector<uint8_t>& shades) {
  CoverImage image = CoverImage::blank(3, uint32_t(shades.size()), false);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      uint8_t* p = image.pixel(x, y);
      p[0] = p[1] = p[2] = shades[y];
      p[3] = 255;
    }
  }
  return image;
}

TEST(CoverImageScaling, EachRowIsMadeFromTheRowsOfThePictureItCovers) {
  struct Case {
    std::vector<uint8_t> shades;
    uint32_t height;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      // Two rows each.
      {{0, 40, 80, 120}, 2, {20, 100}},
      // Two and a half rows each: the middle row is split between them.
      {{0, 50, 100, 150, 200}, 2, {40, 160}},
      {{10, 20, 30}, 1, {20}},
      // Larger: each row repeats the row it stands over.
      {{0, 200}, 4, {0, 0, 200, 200}},
      {{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, 3, {15, 55, 95}},
  };
  for (const Case& c : cases) {
    const CoverImage scaled = resize_area(rows_of_grey(c.shades), 2, c.height);
    ASSERT_EQ(scaled.height, c.expected.size());
    for (uint32_t y = 0; y < scaled.height; ++y) {
      for (uint32_t x = 0; x < scaled.width; ++x) {
        const uint8_t* p = scaled.pixel(x, y);
        EXPECT_EQ(p[0], c.expected[y]) << c.shades.size() << " rows to " << c.height << ", row " << y;
        EXPECT_EQ(p[2], c.expected[y]);
        EXPECT_EQ(p[3], 255);
      }
    }
  }
  // A filter reaching over several rows: dark above light stays dark above
  // light, row by row, without rows of one place taken for another's.
  std::vector<uint8_t> halves(40, 0);
  std::fill(halves.begin() + 20, halves.end(), 250);
  for (uint32_t height : {7u, 13u, 40u, 90u}) {
    const CoverImage scaled =
        resize_image(rows_of_grey(halves), 3, height, ResampleFilter::kTriangle);
    for (uint32_t y = 1; y < scaled.height; ++y)
      EXPECT_LE(scaled.pixel(1, y - 1)[0], scaled.pixel(1, y)[0]) << height << ", row " << y;
    EXPECT_EQ(scaled.pixel(1, 0)[0], 0) << height;
    EXPECT_EQ(scaled.pixel(1, scaled.height - 1)[0], 250) << height;
  }
}

TEST(CoverImageScaling, ACropOrAScaleKeepsThePictureKindAndOnlyItsOwnPixels) {
  CoverImage image = rows_of_grey({0, 60, 120, 180, 240});
  image.format = ImageFormat::kJpeg;
  image.grey = true;
  image.bits = 16;
  const CoverImage made[] = {crop_image(image, 1, 1, 2, 3), resize_area(image, 2, 2)};
  for (const CoverImage& m : made) {
    EXPECT_EQ(m.format, ImageFormat::kJpeg);
    EXPECT_TRUE(m.grey);
    EXPECT_FALSE(m.has_alpha);
    EXPECT_EQ(m.bits, 16);
    EXPECT_EQ(m.rgba.size(), size_t(m.width) * m.height * 4);
    // Not the whole picture's buffer, made smaller.
    EXPECT_LT(m.rgba.capacity(), image.rgba.size());
  }
  EXPECT_EQ(made[0].pixel(0, 0)[0], 60);
  EXPECT_EQ(made[0].pixel(1, 2)[0], 180);
}

TEST(CoverImageBlending, SourceOverWithStraightAlpha) {
  CoverImage bottom = solid_image(1, 1, {255, 255, 255, 255});
  composite_over(bottom, solid_image(1, 1, {0, 0, 0, 100}));
  EXPECT_EQ(bottom.pixel(0, 0)[0], 155);  // 255 * (1 - 100/255), rounded
  EXPECT_EQ(bottom.pixel(0, 0)[3], 255);
  CoverImage clear = CoverImage::blank(1, 1);
  composite_over(clear, solid_image(1, 1, {10, 20, 30, 128}));
  EXPECT_EQ(clear.pixel(0, 0)[0], 10);
  EXPECT_EQ(clear.pixel(0, 0)[3], 128);
}

}  // namespace
}  // namespace bq::covers
