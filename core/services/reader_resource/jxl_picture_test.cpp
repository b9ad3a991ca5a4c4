/*
 * Round-trips small pictures through the real JPEG XL encoder and libpng, so that no sample files
 * are needed. encode_jxl makes the input, jxl_as_png converts it, and read_png unpacks the result
 * for a comparison byte by byte. The second test feeds in pictures past the bounds and bytes that
 * do not decode, and compares the error codes.
 */
#include "core/services/reader_resource/jxl_picture.h"

#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <png.h>

#include <memory>
#include <vector>

namespace bq::reader_resource {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Zero sides mean that the PNG header could not be read; sides without pixels mean that its image
// data could not.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

// A lossless JPEG XL file of `pixels` (one channel grey, or four RGBA).
Bytes encode_jxl(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                 const Bytes& pixels) {
  std::unique_ptr<JxlEncoder, decltype(&JxlEncoderDestroy)> encoder(JxlEncoderCreate(nullptr),
                                                                    JxlEncoderDestroy);
  JxlEncoder* enc = encoder.get();
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = width;
  info.ysize = height;
  info.bits_per_sample = 8;
  // RGBA is described as three colour channels plus one extra channel for alpha, while grey has
  // one colour channel and no extra.
  info.num_color_channels = channels == 1 ? 1 : 3;
  info.num_extra_channels = channels == 4 ? 1 : 0;
  info.alpha_bits = channels == 4 ? 8 : 0;
  // Lossless coding needs the original profile; otherwise the encoder may convert the colours to
  // its own space and the pixels would not come back exactly.
  info.uses_original_profile = JXL_TRUE;
  EXPECT_EQ(JxlEncoderSetBasicInfo(enc, &info), JXL_ENC_SUCCESS);
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, channels == 1 ? JXL_TRUE : JXL_FALSE);
  EXPECT_EQ(JxlEncoderSetColorEncoding(enc, &colour), JXL_ENC_SUCCESS);
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  EXPECT_EQ(JxlEncoderSetFrameLossless(settings, JXL_TRUE), JXL_ENC_SUCCESS);
  const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  EXPECT_EQ(JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()),
            JXL_ENC_SUCCESS);
  JxlEncoderCloseInput(enc);
  Bytes out(256);
  std::uint8_t* next = out.data();
  std::size_t left = out.size();
  JxlEncoderStatus status;
  // Doubles the buffer whenever the encoder runs out of room. Resizing can move the storage, so
  // the write position is kept as an offset and the pointer is rebuilt from it: with all 256 bytes
  // used, the buffer grows to 512 and 256 are left.
  while ((status = JxlEncoderProcessOutput(enc, &next, &left)) == JXL_ENC_NEED_MORE_OUTPUT) {
    const std::size_t used = next - out.data();
    out.resize(out.size() * 2);
    next = out.data() + used;
    left = out.size() - used;
  }
  EXPECT_EQ(status, JXL_ENC_SUCCESS);
  // Drops the unused tail, which would otherwise count as part of the file.
  out.resize(next - out.data());
  return out;
}

Picture read_png(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return picture;
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format; it also
  // makes libpng expand other layouts to RGBA.
  image.format = PNG_FORMAT_RGBA;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) picture.rgba.clear();
  return picture;
}

TEST(JxlPictureTest, DecodesToAPngOfTheSamePixels) {
  // 3 by 2, colour with a half-transparent and a clear pixel.
  const Bytes rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128,
                      10, 20, 30, 0, 200, 100, 50, 255, 255, 255, 255, 255};
  // 2 by 2 grey, shown as colour with equal channels.
  const Bytes grey = {0, 85, 170, 255};
  // Each grey value is repeated for red, green and blue with full alpha, so 85 becomes 85, 85, 85,
  // 255.
  const Bytes grey_rgba = {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255};
  struct Case {
    const char* name;
    std::uint32_t width, height, channels;
    Bytes pixels, expected;
  } cases[] = {
      {"colour with alpha", 3, 2, 4, rgba, rgba},
      {"grey", 2, 2, 1, grey, grey_rgba},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = encode_jxl(c.width, c.height, c.channels, c.pixels);
    ASSERT_TRUE(looks_like_jxl(file));
    auto png = jxl_as_png(file);
    ASSERT_TRUE(png) << png.error().message;
    const Picture picture = read_png(*png);
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    // The colour of a clear pixel is not kept by every coder.
    Bytes got = picture.rgba;
    // Clears the colour wherever the expected alpha is 0, so 10, 20, 30, 0 is compared as four
    // zeros. Both bounds are tested so that a result of the wrong size reaches the comparison
    // instead of being read past its end.
    for (std::size_t i = 0; i + 3 < got.size() && i + 3 < c.expected.size(); i += 4)
      if (c.expected[i + 3] == 0) got[i] = got[i + 1] = got[i + 2] = 0;
    Bytes want = c.expected;
    for (std::size_t i = 0; i + 3 < want.size(); i += 4)
      if (want[i + 3] == 0) want[i] = want[i + 1] = want[i + 2] = 0;
    EXPECT_EQ(got, want);
  }
}

TEST(JxlPictureTest, RefusesWhatItCannotOrMayNotDecode) {
  // The picture takes 3 * 2 * 4 = 24 bytes of pixels, so a limit of 23 refuses it by one byte, and
  // a side limit of 2 refuses its width of 3.
  const Bytes file = encode_jxl(3, 2, 4, Bytes(24, 200));
  const Bytes png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  struct Case {
    const char* name;
    Bytes bytes;
    JxlBounds bounds;
    const char* code;
  } cases[] = {
      {"a side past the bound", file, {2, 1u << 20}, "jxl_too_large"},
      {"pixels past the bound", file, {100, 23}, "jxl_too_large"},
      {"cut short", Bytes(file.begin(), file.begin() + file.size() / 2), {}, "jxl_unreadable"},
      {"another format", png_signature, {}, "jxl_unreadable"},
      {"nothing", {}, {}, "jxl_unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = jxl_as_png(c.bytes, c.bounds);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().code, c.code) << png.error().message;
  }
}

}  // namespace
}  // namespace bq::reader_resource
