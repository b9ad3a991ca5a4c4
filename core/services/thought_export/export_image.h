// An image the front end rendered and sent as Base64 text, checked before it
// is saved: within the export size limit and of one of the four image
// formats the reader produces. The bytes are kept as sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::thought_export {

inline constexpr size_t kMaxExportImageBytes = 8'388'608;
// The Base64 length of kMaxExportImageBytes.
inline constexpr size_t kMaxExportImageBase64Chars = 11'184'812;
inline constexpr std::string_view kImageSizeExceedsLimit = "image size exceeds export limit";
inline constexpr std::string_view kUnsupportedImageFormat = "unsupported image export format";

struct ExportImage {
  std::vector<uint8_t> bytes;
  // "png", "jpg", "gif" or "webp".
  std::string extension;
};

// Canonical standard Base64 only; an empty or over-large image fails with
// kImageSizeExceedsLimit, bytes of no accepted format with
// kUnsupportedImageFormat.
Result<ExportImage> decode_export_image(std::string_view encoded);

// The extension of image bytes that are within the size limit, of one of
// the four formats, and decode within 8192 x 8192 pixels and 64 MiB of
// pixel memory (the decoder's error otherwise).
Result<std::string> check_export_image(std::span<const uint8_t> bytes);

// "Brindlequay-image-[{sanitised title}-]{random uuid}.{extension}".
std::string share_image_file_name(const std::optional<std::string>& title,
                                  std::string_view extension);

}  // namespace bq::thought_export
