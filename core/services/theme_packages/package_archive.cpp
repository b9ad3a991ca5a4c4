/*
 * Turns a package file into a ReaderThemePackage, or into the first error met. The file is read
 * whole into memory, hashed, and unpacked member by member under a running size limit; only then
 * is the manifest parsed and compared with the names found. The order matters: the later steps
 * look members up by the paths in the manifest and rely on the two sets of names being equal.
 */
#include "core/services/theme_packages/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/services/theme_packages/package_errors.h"
#include "core/services/theme_packages/package_path.h"
#include "core/services/theme_packages/stylesheet_guard.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "formats/archive/zip_format.h"
#include "formats/archive/zip_reader.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;
namespace ar = bq::formats::archive;

namespace {

// Caps the memory reserved up front, not the member. The declared size is the archive's own claim,
// so beyond 1 MiB the string grows only as data really arrives.
constexpr size_t kInitialMemberBuffer = 1'048'576;

struct Signature {
  std::string_view media_type;
  // Equals offset plus the length of bytes in each row. Keep it so for new rows, as matches() uses
  // it to refuse data too short to hold the signature.
  size_t min_size;
  size_t offset;
  // A signature with zero bytes needs an explicit length, as in the first font/ttf row; from a
  // plain literal the view would end at the first zero.
  std::string_view bytes;
};

// Two rows for one media type mean either form is accepted; WebP needs both
// of its markers.
constexpr Signature kSignatures[] = {
    {"image/png", 8, 0, std::string_view("\x89PNG\r\n\x1a\n", 8)},
    {"image/jpeg", 3, 0, "\xFF\xD8\xFF"},
    {"image/gif", 6, 0, "GIF87a"},
    {"image/gif", 6, 0, "GIF89a"},
    {"font/ttf", 4, 0, std::string_view("\x00\x01\x00\x00", 4)},
    {"font/ttf", 4, 0, "true"},
    {"font/otf", 4, 0, "OTTO"},
    {"font/woff", 4, 0, "wOFF"},
    {"font/woff2", 4, 0, "wOF2"},
};

bool matches(const Signature& s, std::string_view bytes) {
  return bytes.size() >= s.min_size && bytes.substr(s.offset, s.bytes.size()) == s.bytes;
}

// Unix mode bits of a member, when the record carries them.
bool is_symbolic_link_member(const ar::ZipFile& f) {
  // The high byte names the system that made the record: 0 is MS-DOS, which has no Unix mode, and
  // 3 is Unix. The mode sits in the upper 16 bits of the external attributes.
  const unsigned host = f.version_made_by >> 8;
  if (host == 0 || f.external_attributes == 0) return false;
  const uint32_t mode = f.external_attributes >> 16;
  if (host != 3 && mode == 0) return false;
  // 0xA000 is the file type of a symbolic link. A link with mode 0xA1FF keeps 0xA000 under the
  // mask and matches; a regular file with 0x81A4 keeps only 0x8000 and does not.
  return (mode & 0xA000u) == 0xA000u;
}

// Builds a new error from the displayed text alone, so nothing else the archive reader attached
// reaches the caller.
Error plain(const Error& e) { return Error(e.display()); }

// Returns at most one byte more than the declared size and does not judge the length itself; the
// caller compares it. The caller must also have bounded the declared size already.
Result<std::string> read_member(const ar::ZipDirectory& zip, const ar::ArchiveSource& source,
                                size_t i) {
  const ar::ZipFile& f = zip.file(i);
  auto reader = ar::open_entry_reader(zip, source, i);
  if (!reader) return fail(plain(reader.error()));
  std::string out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(f.uncompressed_size, kInitialMemberBuffer)));
  // The extra byte exposes a member that is longer than declared. With 10 declared and 12 present,
  // 11 bytes come back and the caller's comparison fails; stopping at 10 would make the cut-off
  // data look complete.
  const uint64_t bound = f.uncompressed_size + 1;
  std::vector<uint8_t> chunk(65536);
  while (out.size() < bound) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bound - out.size()));
    auto n = (*reader)->read(std::span<uint8_t>(chunk.data(), want));
    if (!n) return fail(plain(n.error()));
    if (*n == 0) break;
    out.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  return out;
}

// Meant for text already known to be invalid. The index counts bytes, so "ab" followed by a stray
// 0xFF gives index 2.
std::string utf8_error_text(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, pos);
    if (!unit.valid) return "invalid utf-8 sequence from index " + std::to_string(pos);
    pos += unit.length;
  }
  return "invalid utf-8";
}

}  // namespace

Result<std::string> open_theme_package_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail(Error::from_errno(errno).context("read theme package " + display_path(path)));
  }
  // Tested before opening, because opening something like a named pipe for reading could block.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kThemePackageMaxBytes) {
    return fail("theme package is too large or not a file");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno).context("open " + display_path(path)));
  // One byte more than the reported size, so that growth shows: a file of 100 bytes that has
  // become longer yields 101 and fails the comparison below, and one that shrank yields fewer.
  const size_t bound = static_cast<size_t>(st.st_size) + 1;
  std::string bytes(bound, '\0');
  size_t got = 0;
  while (got < bound) {
    const ssize_t n = ::read(fd, bytes.data() + got, bound - got);
    if (n < 0) {
      // A signal interrupted the call before any data came, so the same read is tried again.
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(Error::from_errno(err).context("read " + display_path(path)));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != static_cast<size_t>(st.st_size)) {
    return fail("theme package size changed while reading");
  }
  // Drops the spare byte that was there only to detect growth.
  bytes.resize(got);
  return bytes;
}

Result<ReaderThemePackage> read_theme_package_zip(std::string_view bytes) {
  ReaderThemePackage package;
  package.content_hash = sha256_hex(bytes);

  // The archive source works on a shared vector, so the input is copied and is in memory twice
  // while the package is read.
  auto buffer = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  const ar::ArchiveSource source = ar::ArchiveSource::from_bytes(buffer);
  // The count is checked below with this format's own message; the reader's
  // bounds only keep a hostile directory from being parsed without end.
  auto zip = ar::ZipDirectory::open(
      source, {.max_entries = 1'000'000, .max_central_directory_bytes = kThemePackageMaxBytes});
  if (!zip) return fail(plain(zip.error()));
  if (zip->spans_disks()) return fail("Multi-disk ZIP files are not supported");
  if (zip->listed_count() < 1 || zip->listed_count() > kThemePackageMaxMembers) {
    return fail("invalid number of theme package files");
  }
  if (zip->listed_count() != zip->file_count()) {
    return fail("duplicate or invalid theme package member");
  }

  uint64_t declared_total = 0;
  for (size_t i = 0; i < zip->file_count(); ++i) {
    const ar::ZipFile& f = zip->file(i);
    if (f.encrypted()) return fail(std::string(ar::kPasswordRequired));
    if (f.method != ar::kMethodStored && f.method != ar::kMethodDeflate &&
        f.method != ar::kMethodDeflate64) {
      return fail("compression method not supported: " + std::to_string(f.method));
    }
    // Only the failure matters here; the offset itself is not used.
    if (auto start = zip->data_start(source, i); !start) return fail(plain(start.error()));
    BQ_CHECK(check_theme_package_path(f.name));
    if (is_symbolic_link_member(f))
      return fail(
          Error(std::string(kThemePackageInvalidCode), std::string(kInvalidThemePackageMember)));
    // Bounding each member before adding keeps the sum from wrapping: the total so far and the new
    // size are both at most 256 MiB. It also keeps the one-byte margin in read_member from
    // overflowing.
    if (f.uncompressed_size > kThemePackageMaxBytes) {
      return fail(
          Error(std::string(kThemePackageInvalidCode), std::string(kInvalidThemePackageMember)));
    }
    declared_total += f.uncompressed_size;
    // Checked before unpacking, so the member that would cross the limit is never decompressed.
    if (declared_total > kThemePackageMaxBytes) return fail("theme package expands beyond limit");
    std::string data = BQ_TRY(read_member(*zip, source, i));
    // Catches data shorter or longer than declared, and a second member with a name already
    // stored.
    if (data.size() != f.uncompressed_size || package.files.count(f.name)) {
      return fail("duplicate or invalid theme package member");
    }
    package.files.emplace(f.name, std::move(data));
  }

  const auto manifest_member = package.files.find("theme.json");
  if (manifest_member == package.files.end()) return fail("theme.json is missing");
  // Comes before parsing, so an oversized manifest never reaches the JSON reader.
  if (manifest_member->second.size() > kThemeManifestMaxBytes) {
    return fail(std::string(kThemeManifestTooLarge));
  }
  package.manifest = BQ_TRY(read_theme_package_manifest(manifest_member->second));
  BQ_CHECK(validate_theme_package_manifest(package.manifest));

  std::set<std::string> names;
  for (const auto& [name, data] : package.files) names.insert(name);
  // Equality works both ways: an undeclared file fails just like a missing one. After this, every
  // path in the manifest is a key of files, which the at() lookups below depend on.
  if (names != declared_package_members(package.manifest)) {
    return fail(
        Error(std::string(kThemePackageInvalidCode), std::string(kUndeclaredOrMissingFiles)));
  }

  const std::set<std::string> assets = declared_resource_paths(package.manifest);
  const ReaderThemePackageStyles& styles = package.manifest.styles;
  for (const std::optional<std::string>& sheet :
       {std::optional<std::string>(styles.common), styles.light, styles.dark}) {
    if (!sheet) continue;
    // A stylesheet that is not valid UTF-8 skips the guard, and its error does not get the CSS
    // code; only the guard's own errors do. Both carry the stylesheet's path as a field.
    Status checked = package_member_text(package.files, *sheet).and_then([&](std::string css) {
      return with_code(validate_theme_stylesheet(css, assets), kThemeCssInvalidCode);
    });
    if (!checked) return fail(std::move(checked).error().with_field("stylesheet", *sheet));
  }

  for (const ReaderThemePackageResource& resource : package.manifest.resources) {
    const std::string& data = package.files.at(resource.path);
    // The digest is compared before the content type, so altered bytes are reported as a mismatch
    // even if they no longer look like the declared type.
    if (sha256_hex(data) != ascii_lower(resource.sha256)) {
      return fail("theme asset SHA-256 mismatch");
    }
    BQ_CHECK(check_theme_asset_content(resource.media_type, data));
  }
  return package;
}

Status check_theme_asset_content(std::string_view media_type, std::string_view bytes) {
  if (media_type == "image/webp") {
    // WebP is a RIFF container: "RIFF" at byte 0, a four-byte size that is not examined here, then
    // "WEBP" at byte 8. The two separate markers do not fit the table, which holds one run of
    // bytes per row.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
      return {};
    }
    return fail(Error(std::string(kThemePackageInvalidCode), std::string(kThemeAssetTypeMismatch)));
  }
  for (const Signature& s : kSignatures) {
    // One matching row is enough. A media type without a row falls through to the same error as
    // wrong content.
    if (s.media_type == media_type && matches(s, bytes)) return {};
  }
  return fail(Error(std::string(kThemePackageInvalidCode), std::string(kThemeAssetTypeMismatch)));
}

std::set<std::string> declared_resource_paths(const ReaderThemePackageManifest& manifest) {
  std::set<std::string> out;
  for (const ReaderThemePackageResource& r : manifest.resources) out.insert(r.path);
  return out;
}

// Has to list everything a package may contain, because the reader compares it for equality with
// the archive. A new kind of member must be added here or packages that carry it will be refused.
std::set<std::string> declared_package_members(const ReaderThemePackageManifest& manifest) {
  std::set<std::string> out = declared_resource_paths(manifest);
  out.insert("theme.json");
  out.insert(manifest.styles.common);
  if (manifest.styles.light) out.insert(*manifest.styles.light);
  if (manifest.styles.dark) out.insert(*manifest.styles.dark);
  return out;
}

Result<std::string> package_member_text(const std::map<std::string, std::string>& files,
                                        const std::string& path) {
  // at() throws std::out_of_range for an unknown path instead of returning an error, so call this
  // only once the names have been compared.
  const std::string& data = files.at(path);
  if (!is_valid_utf8(data)) return fail(utf8_error_text(data));
  return data;
}

}  // namespace bq::theme_packages
