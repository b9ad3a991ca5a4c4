// The one image layer of the cover code: decoding PNG, JPEG, WebP and GIF
// recognised from their bytes within fixed limits, the EXIF orientation,
// resampling (three-lobe Lanczos, linear and area averaging), cropping,
// source-over blending and the PNG and baseline JPEG encoders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::covers {

enum class ImageFormat { kPng, kJpeg, kWebp, kGif };

// The format named by the leading bytes, or none.
std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> bytes);

struct ImageLimits {
  uint32_t max_width = 16384;
  uint32_t max_height = 16384;
  // What the decoder may allocate for the picture.
  uint64_t max_bytes = 268435456;
};

// Decoder limits of the thumbnail generation.
inline constexpr ImageLimits kThumbnailDecodeLimits{16384, 16384, 201326592};

// A picture as 8-bit RGBA with straight alpha, rows from the top, with the
// pixel format the file carried.
struct CoverImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  ImageFormat format = ImageFormat::kPng;
  // The file's pixels carry an alpha channel (or a transparent colour).
  bool has_alpha = false;
  // The file's pixels are grey, not colour, or CMYK.
  bool grey = false;
  bool cmyk = false;
  // Bits per channel in the file (8 or 16).
  int bits = 8;
  // The EXIF orientation (1 to 8); 1 when the file names none.
  int orientation = 1;

  static CoverImage blank(uint32_t width, uint32_t height, bool has_alpha = true);
  uint8_t* pixel(uint32_t x, uint32_t y) { return rgba.data() + (size_t(y) * width + x) * 4; }
  const uint8_t* pixel(uint32_t x, uint32_t y) const {
    return rgba.data() + (size_t(y) * width + x) * 4;
  }
};

struct DecodeOptions {
  ImageLimits limits;
  // A JPEG may be decoded at a reduced scale (1/2, 1/4 or 1/8) as long as
  // its longer side stays at least this long; 0 decodes at full size.
  uint32_t min_long_edge = 0;
};

// Decodes the bytes; a picture beyond the limits fails before its pixels
// are decoded. The errors are the codec's texts.
Result<CoverImage> decode_cover_image(std::span<const uint8_t> bytes,
                                      const DecodeOptions& options = {});
inline Result<CoverImage> decode_cover_image(std::string_view bytes,
                                             const DecodeOptions& options = {}) {
  return decode_cover_image(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      options);
}

// Turns and mirrors the picture as its EXIF orientation says; afterwards the
// orientation is 1.
void apply_orientation(CoverImage& image);

// kFast: the fastest zlib level, each row's filter chosen by libpng.
// kSmooth: for pictures made of smooth shading (generated covers): every
// row filtered against the one above and zlib's run-length matching, about
// four times faster than kDefault on them, for a file a third larger.
enum class PngSpeed { kDefault, kFast, kSmooth };

// A non-interlaced 8-bit PNG: RGBA when the image has alpha and a pixel that
// is not opaque, else RGB.
Result<std::string> encode_cover_png(const CoverImage& image, PngSpeed speed = PngSpeed::kDefault);

enum class ChromaSampling { kLibraryDefault, kFull };

// The JPEG quality of a cover the program makes for the library (a drawn
// cover, a rasterised SVG): above the thumbnails' own, so that a thumbnail
// made from it shows no more loss.
inline constexpr int kStoredCoverJpegQuality = 92;

// A baseline JPEG of the RGB channels with a JFIF header and no other
// metadata segment.
Result<std::string> encode_cover_jpeg(const CoverImage& image, int quality,
                                      ChromaSampling sampling = ChromaSampling::kLibraryDefault);

enum class ResampleFilter { kLanczos3, kTriangle };

// Resamples to exactly width by height (alpha-weighted).
CoverImage resize_image(const CoverImage& image, uint32_t width, uint32_t height,
                        ResampleFilter filter);

// The fast thumbnail scaler: each target pixel averages the source pixels
// its footprint covers.
CoverImage resize_area(const CoverImage& image, uint32_t width, uint32_t height);

CoverImage crop_image(const CoverImage& image, uint32_t x, uint32_t y, uint32_t width,
                      uint32_t height);

// Source-over blending of `top` onto `bottom` (same size), straight alpha.
void composite_over(CoverImage& bottom, const CoverImage& top);

// Fills every pixel with one colour.
void fill_image(CoverImage& image, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// Whether every pixel's alpha is 255.
bool is_opaque(const CoverImage& image);

// The media type of a cover file by its name's extension (ASCII case
// ignored): webp, png and gif by name, everything else "image/jpeg".
std::string cover_mime_from_path(const std::filesystem::path& path);

// The size that fits within box by box keeping the proportions: each side
// w * s rounded, at least 1, with s = min(box_w / w, box_h / h).
std::pair<uint32_t, uint32_t> fit_within(uint32_t width, uint32_t height, double box_width,
                                         double box_height);

}  // namespace bq::covers
