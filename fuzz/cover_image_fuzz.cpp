// libFuzzer entry: a book's cover picture (PNG, JPEG, WebP or GIF) through
// the cover code's own decoding limits, EXIF orientation and resamplers, as
// a thumbnail is made. Nothing may crash; a picture beyond the limits fails
// before its pixels are held, and every picture holds exactly its pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/services/covers/cover_image.h"

namespace {

namespace covers = bq::covers;

void check_pixels(const covers::CoverImage& image) {
  if (image.rgba.size() != std::size_t(image.width) * image.height * 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  covers::DecodeOptions options;
  options.limits = {2048, 2048, 16u << 20};
  // Half of the inputs take the reduced-scale JPEG path the thumbnails use.
  options.min_long_edge = size % 2 == 0 ? 0 : 256;
  auto image = covers::decode_cover_image(std::span<const std::uint8_t>(data, size), options);
  if (!image) return 0;
  if (image->width == 0 || image->height == 0 || image->width > options.limits.max_width ||
      image->height > options.limits.max_height) {
    std::abort();
  }
  check_pixels(*image);
  covers::apply_orientation(*image);
  check_pixels(*image);
  const auto [w, h] = covers::fit_within(image->width, image->height, 96, 144);
  if (w == 0 || h == 0 || w > 96 || h > 144) std::abort();
  check_pixels(covers::resize_area(*image, w, h));
  const covers::CoverImage lanczos =
      covers::resize_image(*image, w, h, covers::ResampleFilter::kLanczos3);
  check_pixels(lanczos);
  (void)covers::encode_cover_png(lanczos, covers::PngSpeed::kFast);
  return 0;
}
