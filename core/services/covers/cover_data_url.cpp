/*
 * Turns a path from the caller into a data: URL. The path is trimmed, made absolute and checked
 * against three folders before a byte is read. After that the content counts as well as the name:
 * a file goes out unchanged, as the picture an SVG draws, or as a PNG made from a grey or CMYK
 * JPEG.
 */
#include "core/services/covers/cover_data_url.h"

#include <cerrno>
#include <system_error>

#include "core/services/covers/cover_image.h"
#include "core/services/covers/default_cover_images.h"
#include "core/services/covers/svg_cover.h"
#include "core/services/covers/thumbnail_cache.h"
#include "core/utils/base64.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::covers {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxJpegCheckBytes = 536870912;

// The folders whose files may be handed out: book covers, default-cover
// pictures and cover thumbnails.
bool allowed(const fs::path& app_dir, const fs::path& cache_dir, const fs::path& path) {
  const fs::path roots[] = {app_dir / "covers", app_dir / kDefaultCoverImagesDir,
                            cache_dir / "BookCoverThumbnails"};
  for (const fs::path& root : roots) {
    if (!root.empty() && canonically_within(root, path)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> cover_data_url(const fs::path& app_dir, const fs::path& cache_dir,
                                   std::string_view path) {
  const std::string trimmed(trim_unicode_whitespace(path));
  fs::path resolved;
  if (!trimmed.empty()) {
    const fs::path given(trimmed);
    // Removes ".." by text alone: "covers/../data.db" becomes "data.db" under app_dir and so fails
    // the folder check.
    resolved = (given.is_absolute() ? given : app_dir / given).lexically_normal();
  }
  // A blank path leaves `resolved` empty and ends here, with the same error as a refused one.
  if (resolved.empty() || !allowed(app_dir, cache_dir, resolved)) {
    return fail(Error::from_errno(ENOENT));
  }
  auto bytes = BQ_TRY(read_file_bytes(resolved));
  std::string mime = cover_mime_from_path(resolved);
  if (looks_like_svg(std::span<const uint8_t>(bytes))) {
    // A cover stored as SVG (before covers drawn as SVG were stored as the
    // picture they draw) is handed out as that picture.
    auto file = BQ_TRY(svg_cover_as_file(std::span<const uint8_t>(bytes)));
    bytes.assign(file.bytes.begin(), file.bytes.end());
    mime = std::move(file.mime);
  } else if (mime == "image/jpeg" && sniff_image_format(bytes) == ImageFormat::kJpeg) {
    DecodeOptions options;
    options.limits = {65535, 65535, kMaxJpegCheckBytes};
    auto image = decode_cover_image(std::span<const uint8_t>(bytes), options);
    // Failing to decode or to encode is no error here: `bytes` and `mime` are replaced only once
    // the PNG exists, so otherwise the JPEG goes out as stored.
    if (image && (image->grey || image->cmyk)) {
      image->has_alpha = true;
      if (auto png = encode_cover_png(*image)) {
        bytes.assign(png->begin(), png->end());
        mime = "image/png";
      }
    }
  }
  return "data:" + mime + ";base64," + base64_encode(bytes);
}

}  // namespace bq::covers
