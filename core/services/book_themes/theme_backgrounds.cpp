/*
 * Reads image sizes from file headers, copies background images into the theme asset folder and
 * turns an "importBackground" operation into an ordinary "setEntry" one. An import validates the
 * request, reads the header, stores the file and wraps the stored image in a guard that travels
 * with the parsed operation. Until someone calls keep() on that guard, its destruction deletes the
 * stored file, so a failure or an abandoned batch leaves no image behind. Other operations are
 * parsed directly and carry no guard.
 */
#include "core/services/book_themes/theme_backgrounds.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/domain/reader_theme_entries.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::book_themes {

namespace fs = std::filesystem;

namespace {

// JPEG frame headers may follow large metadata segments.
constexpr size_t kHeaderReadLimit = 2 * 1024 * 1024;

// Reads two bytes with the high one first: 0x01 0x2C gives 300. There is no bounds check here, so
// callers test the size beforehand.
uint32_t be16(std::span<const uint8_t> b, size_t o) { return uint32_t(b[o]) << 8 | b[o + 1]; }
uint32_t be32(std::span<const uint8_t> b, size_t o) { return be16(b, o) << 16 | be16(b, o + 2); }

// The 24 bytes are the 8-byte signature, the chunk length, the "IHDR" type at 12, the width at 16
// and the height at 20.
Result<ImageDimensions> png_dimensions(std::span<const uint8_t> b) {
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 24 || std::memcmp(b.data(), kSignature, 8) != 0 ||
      std::memcmp(b.data() + 12, "IHDR", 4) != 0) {
    return fail("invalid PNG image header");
  }
  return ImageDimensions{be32(b, 16), be32(b, 20)};
}

// GIF stores its sizes with the low byte first: 0x40 0x01 at offset 6 gives a width of 320.
Result<ImageDimensions> gif_dimensions(std::span<const uint8_t> b) {
  if (b.size() < 10 ||
      (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0)) {
    return fail("invalid GIF image header");
  }
  return ImageDimensions{uint32_t(b[6]) | uint32_t(b[7]) << 8, uint32_t(b[8]) | uint32_t(b[9])
                                                                                    << 8};
}

// The three excluded values lie inside the range but introduce tables or a reserved extension, not
// a frame, so reading a size from them would give garbage.
bool is_frame_marker(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the segments from the one after the start marker until a frame header turns up. Running
// out of bytes, or reaching the scan or the end marker first, ends in the failure at the bottom.
Result<ImageDimensions> jpeg_dimensions(std::span<const uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return fail("invalid JPEG image header");
  size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF) return fail("invalid JPEG image header");
    const uint8_t marker = b[pos + 1];
    // Advancing by one byte lets the second 0xFF be tried as the start of the marker.
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;  // no frame before the scan
    // The length counts its own two bytes, so a value below 2 is malformed.
    const size_t length = be16(b, pos + 2);
    if (length < 2) return fail("invalid JPEG image header");
    if (is_frame_marker(marker)) {
      // After the marker and the length come one precision byte, the height at 5 and the width at
      // 7. The last byte used is pos + 8, hence the test against pos + 9.
      if (pos + 9 > b.size() || length < 7) break;
      return ImageDimensions{be16(b, pos + 7), be16(b, pos + 5)};
    }
    // The 2 covers the marker, which the length leaves out. A length that points past the buffer
    // ends the loop.
    pos += 2 + length;
  }
  return fail("invalid JPEG image header");
}

Result<ImageDimensions> webp_dimensions(std::span<const uint8_t> b) {
  int width = 0, height = 0;
  if (!WebPGetInfo(b.data(), b.size(), &width, &height)) return fail("invalid WebP image header");
  return ImageDimensions{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

// The lowercased text after the last dot of the file name; none for a name
// without one, or whose only dot leads.
std::optional<std::string> lowered_extension(const fs::path& path) {
  // For example "Photo.PNG" gives "png", "a.tar.gz" gives "gz", and ".png" gives none.
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  return ascii_lower(extension);
}

// The MIME type follows from the name alone; the content is not consulted here.
std::optional<std::string> image_mime_of(const std::optional<std::string>& extension) {
  if (!extension) return std::nullopt;
  if (*extension == "jpg" || *extension == "jpeg") return "image/jpeg";
  if (*extension == "png") return "image/png";
  if (*extension == "webp") return "image/webp";
  if (*extension == "gif") return "image/gif";
  return std::nullopt;
}

std::string system_error_text(int error) { return std::system_category().message(error); }

// Reads the whole source, refusing more than the limit before and while
// reading.
Result<std::vector<uint8_t>> read_background_source(const fs::path& source) {
  const std::string text = source.string();
  // open() takes a C string and would stop at an embedded NUL, thus opening another path than the
  // one named.
  if (text.find('\0') != std::string::npos) return fail("read theme background " + text);
  const int fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("read theme background " + text);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close() may change it.
    const int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  // Refuses a large file before any of it is read into memory.
  if (static_cast<uint64_t>(st.st_size) > kMaxThemeBackgroundBytes) {
    ::close(fd);
    return fail("theme background exceeds 32 MiB");
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  // The file may grow after fstat, so the loop reads up to one byte beyond the limit. With
  // 65536-byte reads, 512 full ones reach 32 MiB, and the next asks for a single byte; if that
  // byte arrives, the check after the loop refuses the file.
  while (bytes.size() <= kMaxThemeBackgroundBytes) {
    const size_t want =
        std::min<size_t>(sizeof buffer, kMaxThemeBackgroundBytes + 1 - bytes.size());
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      // A read interrupted by a signal is repeated; nothing was consumed.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(system_error_text(error));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  if (bytes.size() > kMaxThemeBackgroundBytes) return fail("theme background exceeds 32 MiB");
  if (bytes.empty()) return fail("theme background is empty");
  return bytes;
}

// Writes a new temporary file in `dir` and links it under `target`, which
// must not exist yet.
Status commit_new_file(const fs::path& dir, const fs::path& target,
                       std::span<const uint8_t> bytes) {
  // The temporary file sits in the target's own directory because a hard link cannot cross file
  // systems. The target name appears only once all bytes are written, so no reader finds a
  // half-written image under it.
  fs::path temp;
  int fd = -1;
  // O_EXCL makes open fail if the random name is taken. Only that case is retried, with a new name
  // and at most eight times; any other error ends the attempt at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = dir / (".tmp" + random_alphanumerics(6));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return fail(system_error_text(errno));
  }
  if (fd < 0) return fail(system_error_text(EEXIST));
  const int written = write_all_fd(fd, bytes);
  ::close(fd);
  if (written != 0) {
    ::unlink(temp.c_str());
    return fail(system_error_text(written));
  }
  // A hard link never replaces an existing name.
  const bool linked = ::link(temp.c_str(), target.c_str()) == 0;
  ::unlink(temp.c_str());
  // The temporary name is removed in both cases; after a successful link the data lives on under
  // the target name.
  if (!linked) return fail("write theme background " + target.string());
  return {};
}

// The checks run in a fixed order: mode, path, image header, then file type. The file is stored
// only after all of them pass, so a refused request writes nothing.
Result<ParsedBatchThemeOperation> import_background(const nlohmann::json& object,
                                                    const fs::path& app_dir) {
  const auto mode = object.find("mode");
  if (mode == object.end() || !mode->is_string() || (*mode != "dark" && *mode != "light")) {
    return fail("invalid theme mode");
  }
  const auto path = object.find("path");
  if (path == object.end() || !path->is_string()) return fail("missing image path");
  const fs::path source = path->get<std::string>();
  // A type without a header reader comes back as 0 by 0 instead of failing, and is refused by the
  // MIME lookup that follows.
  const ImageDimensions size = BQ_TRY(read_image_dimensions(source));
  const auto mime = image_mime_of(lowered_extension(source));
  if (!mime) return fail("unsupported theme image");
  domain::ReaderThemeImage image =
      BQ_TRY(store_theme_background_image(app_dir, source, *mime, size.width, size.height));
  // The guard takes over right after storing, so a failure while building the operation below also
  // deletes the file.
  ImportedThemeBackground background(app_dir, image);
  const domain::ReaderThemeBackgroundEntry entry{"image", std::nullopt, image};
  const std::string entry_id = fmt::format("appearances.{}.background", mode->get<std::string>());
  // Going through JSON puts the entry through the same reader as a "setEntry" operation sent by a
  // caller. With mode "dark" the entry id becomes "appearances.dark.background".
  auto operation = BQ_TRY(::bq::json::read_value<BatchReaderThemeOperation>(
      nlohmann::json{{"kind", "setEntry"},
                     {"entryId", entry_id},
                     {"value", nlohmann::json::parse(::bq::json::write(entry))}}));
  return ParsedBatchThemeOperation{std::move(operation), std::move(background)};
}

}  // namespace

Result<ImageDimensions> image_header_dimensions(std::span<const uint8_t> bytes,
                                                std::string_view extension) {
  const std::string lowered = ascii_lower(extension);
  if (lowered == "png") return png_dimensions(bytes);
  if (lowered == "gif") return gif_dimensions(bytes);
  if (lowered == "jpg" || lowered == "jpeg") return jpeg_dimensions(bytes);
  if (lowered == "webp") return webp_dimensions(bytes);
  // The theme code refuses other types by their extension afterwards.
  return ImageDimensions{};
}

Result<ImageDimensions> read_image_dimensions(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read image " + path.string());
  std::vector<uint8_t> head(kHeaderReadLimit);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A file shorter than the 2 MiB buffer is normal, so the stream state is not checked; gcount()
  // tells how many bytes are real.
  head.resize(static_cast<size_t>(in.gcount()));
  return image_header_dimensions(head, lowered_extension(path).value_or(""));
}

Result<domain::ReaderThemeImage> store_theme_background_image(const fs::path& app_dir,
                                                              const fs::path& source,
                                                              std::string_view mime_type,
                                                              uint32_t width, uint32_t height) {
  // An unsupported MIME type fails here, before the source is opened.
  const std::string extension = BQ_TRY(theme_background_extension_for_mime(mime_type));
  const std::vector<uint8_t> bytes = BQ_TRY(read_background_source(source));
  domain::ReaderThemeImage image;
  image.id = new_uuid_string();
  image.stored_filename = fmt::format("{}.{}", image.id, extension);
  image.mime_type = std::string(mime_type);
  // The hash covers the very bytes in memory that are written below, so a later change to the
  // source does not affect it.
  image.content_hash = sha256_hex(std::span<const uint8_t>(bytes));
  // The size is recorded as the caller gave it and is not compared with the bytes.
  image.width = width;
  image.height = height;
  const fs::path dir = app_dir / "ReaderThemeAssets";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create theme asset directory " + dir.string());
  BQ_CHECK(commit_new_file(dir, dir / image.stored_filename, bytes));
  return image;
}

// A moved-from guard has keep_ set and so returns at once, which leaves exactly one owner to
// delete the file. The name checks confine the removal to an entry directly inside the asset
// folder; an empty name would denote the folder itself.
ImportedThemeBackground::~ImportedThemeBackground() {
  if (keep_) return;
  const std::string& name = image_.stored_filename;
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name == "..") {
    return;
  }
  std::error_code ec;
  fs::remove(app_dir_ / "ReaderThemeAssets" / name, ec);  // a failure is reported nowhere
}

Result<ParsedBatchThemeOperation> parse_batch_theme_operation(std::string_view text,
                                                              const fs::path& app_dir) {
  const nlohmann::json value = BQ_TRY(::bq::json::parse(text));
  if (value.is_object()) {
    // A "kind" that is missing or not a string simply fails the comparison, and the general reader
    // below judges the value.
    const auto kind = value.find("kind");
    if (kind != value.end() && *kind == "importBackground")
      return import_background(value, app_dir);
  }
  auto operation = BQ_TRY(::bq::json::read_value<BatchReaderThemeOperation>(value));
  return ParsedBatchThemeOperation{std::move(operation), std::nullopt};
}

}  // namespace bq::book_themes
