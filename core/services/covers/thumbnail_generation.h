// Making one cover thumbnail: decode within limits, turn as the EXIF
// orientation says, fit into the bucket with the area-averaging scaler and
// encode (JPEG at quality 86 when opaque, else a fast PNG), then commit.
#pragma once

#include <filesystem>
#include <span>

#include "core/services/covers/thumbnail_cache.h"
#include "core/utils/error.h"

namespace bq::covers {

Result<EncodedCoverThumbnail> encode_cover_thumbnail(std::span<const uint8_t> source,
                                                     uint32_t bucket, uint8_t jpeg_quality);

Result<CoverThumbnailResult> generate_cover_thumbnail(const CoverThumbnailPlan& plan,
                                                      const std::filesystem::path& cache_dir);

}  // namespace bq::covers
