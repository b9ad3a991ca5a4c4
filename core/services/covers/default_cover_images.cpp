/*
 * Turns a picked picture into a normalised JPEG and stores it under the hash of the encoded bytes.
 * The path functions derive the picture's file and its name file from that hash, so both sit in
 * one directory. Files are written under a staging name in that directory and then renamed, so a
 * reader does not find a half-written target. The hashing and staging functions are also used when
 * pictures are downloaded.
 */
#include "core/services/covers/default_cover_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "core/services/covers/cover_image.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::covers {

namespace fs = std::filesystem;

namespace {

// The limit counts UTF-8 bytes, not characters.
constexpr size_t kMaxDisplayName = 1024;
constexpr uint32_t kMaxSide = 1800;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

fs::path default_cover_image_path(const fs::path& app_dir, std::string_view sha256) {
  return app_dir / kDefaultCoverImagesDir / (std::string(sha256) + ".jpg");
}

fs::path default_cover_image_name_path(const fs::path& app_dir, std::string_view sha256) {
  return app_dir / kDefaultCoverImagesDir / (std::string(sha256) + ".name");
}

// Both separators are cut on every platform, so "/x/beach.png" gives "beach.png" and "x/" gives
// nothing. Validity is checked before the loop because the loop decodes the text unit by unit.
std::optional<std::string> default_cover_image_display_name(std::string_view source_name) {
  const size_t cut = source_name.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? source_name : source_name.substr(cut + 1);
  name = trim_unicode_whitespace(name);
  if (name.empty() || name.size() > kMaxDisplayName || !is_valid_utf8(name)) return std::nullopt;
  for (size_t pos = 0; pos < name.size();) {
    const Utf8Unit unit = decode_utf8_at(name, pos);
    pos += unit.length;
    // A control character, such as a line break, rejects the whole name; it is not stripped out.
    if (unit.code_point < 0x20 || (unit.code_point >= 0x7F && unit.code_point <= 0x9F)) {
      return std::nullopt;
    }
  }
  return std::string(name);
}

Result<std::string> open_and_hash_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::from_errno(errno).context("open file " + display_path(path)));
  }
  auto digest = sha256_hex_of_reader(fd);
  if (!digest) return fail(digest.error().context("hash file " + display_path(path)));
  return digest;
}

fs::path staging_path(const fs::path& dir) { return dir / (".tmp" + random_alphanumerics(6)); }

Status write_through_staging(const fs::path& dir, const fs::path& target, std::string_view bytes) {
  const fs::path staged = staging_path(dir);
  // O_EXCL makes a clash with an existing staging file fail instead of writing into a file that
  // another write may be using.
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return fail(Error::from_errno(errno).context("cannot create " + display_path(staged)));
  const int err = write_all_fd(
      fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ::close(fd);
  // The error is taken from `err` and not from errno, which close and remove may have changed by
  // now.
  if (err != 0) {
    std::error_code ec;
    fs::remove(staged, ec);
    return fail(Error::from_errno(err).context("cannot write " + display_path(staged)));
  }
  if (auto st = replace_file_atomically(staged, target); !st) {
    std::error_code ec;
    fs::remove(staged, ec);
    return st;
  }
  return {};
}

Result<domain::DefaultCoverImage> store_default_cover_image(const fs::path& app_dir,
                                                            std::span<const uint8_t> bytes,
                                                            std::string_view source_name) {
  // Empty input shares the message for input that is too large.
  if (bytes.empty() || bytes.size() > kMaxDefaultCoverSourceBytes) {
    return fail("default cover image too large");
  }
  CoverImage image = BQ_TRY(decode_cover_image(bytes));
  // Pictures are only ever scaled down: 4000 by 3000 becomes 1800 by 1350, while 800 by 600 keeps
  // its size.
  if (image.width > kMaxSide || image.height > kMaxSide) {
    const auto [w, h] = fit_within(image.width, image.height, kMaxSide, kMaxSide);
    image = resize_image(image, w, h, ResampleFilter::kLanczos3);
  }
  // JPEG has no alpha channel, so transparent parts are blended onto an opaque canvas first.
  if (image.has_alpha) {
    CoverImage canvas = CoverImage::blank(image.width, image.height, false);
    fill_image(canvas, 0xF5, 0xF3, 0xEE, 255);
    composite_over(canvas, image);
    image = std::move(canvas);
  }
  image.has_alpha = false;
  const std::string jpeg = BQ_TRY(encode_cover_jpeg(image, 90, ChromaSampling::kFull));
  if (jpeg.size() > domain::kMaxDefaultCoverImageBytes)
    return fail("default cover image too large");
  // The hash is of the encoded JPEG, not of the source, so the stored file can later be checked
  // against its own name.
  const std::string digest = sha256_hex(jpeg);
  const fs::path target = default_cover_image_path(app_dir, digest);
  const fs::path dir = target.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::from_error_code(ec).context("cannot create " + display_path(dir)));
  bool stored = false;
  // An existing file counts as stored only if its content still matches its name; otherwise it is
  // written again. A file that cannot be hashed fails the call.
  if (is_file(target)) stored = BQ_TRY(open_and_hash_file(target)) == digest;
  if (!stored) BQ_CHECK(write_through_staging(dir, target, jpeg));
  // The name is a convenience, so a failure to write it is ignored. Importing the same picture
  // under another name replaces the name, while a source without a usable name leaves the earlier
  // one in place.
  if (auto name = default_cover_image_display_name(source_name)) {
    (void)write_through_staging(dir, default_cover_image_name_path(app_dir, digest), *name);
  }
  domain::DefaultCoverImage record;
  record.sha256 = digest;
  record.size_bytes = jpeg.size();
  // The path stays empty until a sync has confirmed the picture in the account's storage.
  record.cloud_path = "";
  return record;
}

}  // namespace bq::covers
