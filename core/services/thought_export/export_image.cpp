/*
 * Checks image bytes bound for export and builds the name they are saved under. Both checks test
 * the size before the signature and take the extension from the leading bytes; one starts from
 * Base64 text and stops at the signature, while the other takes raw bytes and also runs the cover
 * decoder.
 */
#include "core/services/thought_export/export_image.h"

#include <span>

#include "core/services/covers/cover_image.h"
#include "core/utils/base64.h"
#include "core/utils/files.h"
#include "core/utils/uuid.h"

namespace bq::thought_export {

namespace {

// The length test keeps the loop inside the bytes: "WEBP" at offset 8 needs at least 12.
bool starts_with(std::span<const uint8_t> bytes, std::string_view prefix, size_t at = 0) {
  if (bytes.size() < at + prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The cast matters for values such as 0x89, which are negative where char is signed.
    if (bytes[at + i] != static_cast<uint8_t>(prefix[i])) return false;
  }
  return true;
}

// The format named by the file signature; empty for anything else.
std::string image_format(std::span<const uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "png";
  if (starts_with(bytes, "\xff\xd8\xff")) return "jpg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "gif";
  // Bytes 4 to 7 hold the RIFF size, which varies, so they are not compared.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "webp";
  return {};
}

}  // namespace

Result<ExportImage> decode_export_image(std::string_view encoded) {
  // Tested on the text first, so that oversized input is refused before it is decoded.
  if (encoded.size() > kMaxExportImageBase64Chars) return fail(std::string(kImageSizeExceedsLimit));
  ExportImage image;
  image.bytes = BQ_TRY(base64_decode(encoded, Base64SpareBits::kMustBeZero));
  // Still needed after the text check: 11,184,812 characters without padding decode to 8,388,609
  // bytes, one too many.
  if (image.bytes.empty() || image.bytes.size() > kMaxExportImageBytes)
    return fail(std::string(kImageSizeExceedsLimit));
  image.extension = image_format(image.bytes);
  if (image.extension.empty()) return fail(std::string(kUnsupportedImageFormat));
  return image;
}

Result<std::string> check_export_image(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxExportImageBytes)
    return fail(std::string(kImageSizeExceedsLimit));
  std::string extension = image_format(bytes);
  if (extension.empty()) return fail(std::string(kUnsupportedImageFormat));
  covers::DecodeOptions options;
  options.limits = {8192, 8192, 67'108'864};
  // The decoded pixels are dropped; the call matters for the error it may return.
  BQ_TRY(covers::decode_cover_image(bytes, options));
  return extension;
}

std::string share_image_file_name(const std::optional<std::string>& title,
                                  std::string_view extension) {
  // A missing title and one that sanitises to nothing both leave out the extra dash.
  const std::string clean = sanitize_file_name(title.value_or(""));
  return "Brindlequay-image-" + (clean.empty() ? std::string() : clean + "-") + new_uuid_string() +
         "." + std::string(extension);
}

}  // namespace bq::thought_export
