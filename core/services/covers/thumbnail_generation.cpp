#include "core/services/covers/thumbnail_generation.h"

#include "core/services/covers/cover_image.h"
#include "core/services/covers/svg_cover.h"
#include "core/utils/files.h"

namespace bq::covers {

Result<EncodedCoverThumbnail> encode_cover_thumbnail(std::span<const uint8_t> source,
                                                     uint32_t bucket, uint8_t jpeg_quality) {
  CoverImage image;
  if (looks_like_svg(source)) {
    // A cover stored as SVG (before covers drawn as SVG were stored as the
    // picture they draw) is drawn straight to the bucket's size.
    SvgRasterLimits limits;
    limits.box_width = limits.box_height = bucket;
    image = BQ_TRY(rasterise_svg_cover(source, limits));
  } else {
    DecodeOptions options;
    options.limits = kThumbnailDecodeLimits;
    // A JPEG decodes at a reduced scale as long as it stays at least as
    // large as the bucket; the scaler then averages fewer pixels.
    options.min_long_edge = bucket;
    image = BQ_TRY(decode_cover_image(source, options));
  }
  apply_orientation(image);
  const auto [width, height] = fit_within(image.width, image.height, bucket, bucket);
  image = resize_area(image, width, height);
  EncodedCoverThumbnail out;
  out.width = width;
  out.height = height;
  if (is_opaque(image)) {
    image.has_alpha = false;
    out.bytes = BQ_TRY(encode_cover_jpeg(image, jpeg_quality));
  } else {
    image.has_alpha = true;
    out.bytes = BQ_TRY(encode_cover_png(image, PngSpeed::kFast));
    out.is_png = true;
  }
  return out;
}

Result<CoverThumbnailResult> generate_cover_thumbnail(const CoverThumbnailPlan& plan,
                                                      const std::filesystem::path& cache_dir) {
  const auto bytes = BQ_TRY(read_file_bytes(plan.source_path));
  const EncodedCoverThumbnail encoded = BQ_TRY(
      encode_cover_thumbnail(std::span<const uint8_t>(bytes), plan.bucket, plan.jpeg_quality));
  return commit_cover_thumbnail(cache_dir, plan, encoded);
}

}  // namespace bq::covers
