/*
 * Downloads a publication into a staging directory of its own and gathers what an import needs:
 * the file, its hash, the catalogue entry and, if one can be had, a cover. stage_catalog_download
 * picks the link and checks the target directory, then calls download_publication and afterwards
 * download_cover_image. The CatalogDownload object owns the directory and deletes it when
 * destroyed, so any early return after the download also cleans up. The cancel flag is passed to
 * each transfer and checked again between steps.
 */
#include "core/services/online_library/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/services/covers/cover_image.h"
#include "core/services/online_library/opds/entry_keys.h"
#include "core/utils/extensions.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::online_library {
namespace fs = std::filesystem;
namespace req = domain::online_request;

namespace {

// Types that mean the server sent a page, a feed or a licence document in place of the book. They
// are compared in lower case and without parameters, so new entries must be written that way.
constexpr std::string_view kRefusedDownloadTypes[] = {
    "text/html",
    "application/json",
    "application/atom+xml",
    "application/xhtml+xml",
    "application/opds+json",
    "application/vnd.adobe.adept+xml",
    "application/vnd.readium.lcp.license.v1.0+json",
    "application/vnd.readium.lcp.status.v1.0+json",
};

// A null flag means that the caller cannot cancel.
bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

void remove_tree(const fs::path& dir) {
  std::error_code ec;
  // An empty path marks an object that owns nothing. The error_code overload reports failure
  // without throwing, which matters because a destructor calls this.
  if (!dir.empty()) fs::remove_all(dir, ec);
}

// Whether `path` is `root` or lies inside it, by whole components.
bool lies_within(const fs::path& path, const fs::path& root) {
  // "/data/app2" is not inside "/data/app", although the text begins the same. Nothing is resolved
  // here, so both paths must already be canonical; a ".." would be compared as an ordinary
  // component.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

// The exchange leaves the source with an empty path for certain, which a plain move does not
// promise. Otherwise its destructor could delete the directory that now belongs to the new object.
CatalogDownload::CatalogDownload(CatalogDownload&& other) noexcept
    : file_(std::move(other.file_)),
      staging_dir_(std::exchange(other.staging_dir_, {})),
      bytes_(other.bytes_) {}

CatalogDownload::~CatalogDownload() { remove_tree(staging_dir_); }

std::optional<std::string> sniff_image_media_type(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    return "image/png";
  }
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
    return "image/gif";
  }
  // Bytes 4 to 7 hold the RIFF chunk size, which differs from file to file, so they are skipped.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

OnlineResult<CoverImageBytes> download_cover_image(const OnlineLibraryClient& client,
                                                   std::string_view url,
                                                   const OnlineLibraryCredentials* credentials,
                                                   const CancelFlag& cancel) {
  CatalogResponse response =
      BQ_ONLINE_TRY(send_catalog_request(client, url, credentials, cancel, kImageAccept));
  // An announced length allows refusal before any body is read, but a response may come without
  // one, so the read below applies the same limit itself.
  if (auto announced = response.announced_length(); announced && *announced > kCoverByteLimit) {
    return tl::unexpected(req::SizeLimit{});
  }
  std::string bytes = BQ_ONLINE_TRY(read_limited_body(response, cancel, kCoverByteLimit));
  // The type comes from the leading bytes and not from the response header.
  auto media_type = sniff_image_media_type(bytes);
  if (bytes.size() < 3 || !media_type) return tl::unexpected(req::InvalidDownload{});
  return CoverImageBytes{std::move(bytes), std::move(*media_type)};
}

OnlineResult<CatalogDownload> download_publication(const OnlineLibraryClient& client,
                                                   std::string_view url,
                                                   const OnlineLibraryCredentials* credentials,
                                                   const CancelFlag& cancel,
                                                   std::string_view extension_text,
                                                   const fs::path& incoming_dir) {
  // The flag and the extension are checked first so that a request which cannot succeed never
  // reaches the network.
  if (cancelled(cancel)) return tl::unexpected(req::Cancelled{});
  const std::string extension = normalize_file_extension(extension_text);
  if (!is_importable_book_extension(extension)) return tl::unexpected(req::UnsupportedFormat{});
  CatalogResponse response =
      BQ_ONLINE_TRY(send_catalog_request(client, url, credentials, cancel, kDownloadAccept));
  if (auto type = response.header("Content-Type")) {
    // A header value with bytes other than tab and printable ASCII is not compared with the list,
    // and the download goes on.
    bool visible = true;
    for (const char c : *type) {
      const auto u = static_cast<unsigned char>(c);
      if (u != '\t' && (u < 0x20 || u > 0x7e)) visible = false;
    }
    if (visible) {
      // "Text/HTML; charset=utf-8" becomes "text/html"; without a semicolon the whole value is
      // used.
      const std::string media =
          ascii_lower(trim_unicode_whitespace(type->substr(0, type->find(';'))));
      for (const std::string_view refused : kRefusedDownloadTypes) {
        if (media == refused) return tl::unexpected(req::InvalidDownload{});
      }
    }
  }
  const uint64_t limit = client.options().download_limit;
  if (auto announced = response.announced_length(); announced && *announced > limit) {
    return tl::unexpected(req::SizeLimit{});
  }
  // A fresh "online-library-XXXXXX", created exclusively.
  auto created = create_temp_directory(incoming_dir, std::string(kStagingDirPrefix));
  if (!created) return tl::unexpected(req::Storage{});
  fs::path staging_dir = std::move(*created);
  // Owns the directory from here on: every failure below removes it.
  CatalogDownload download(staging_dir / ("book." + extension), staging_dir, 0);
  // O_EXCL makes the open fail if the name already exists, so no existing file is written to.
  const int fd = ::open(download.file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(req::Storage{});
  auto written = write_limited_body(response, fd, limit, cancel);
  // Closed before the write result is looked at, so the descriptor is released on every path; a
  // failed close counts as a storage error because it can report a write that did not succeed.
  const bool closed = ::close(fd) == 0;
  if (!written) return tl::unexpected(written.error());
  if (!closed) return tl::unexpected(req::Storage{});
  if (*written == 0) return tl::unexpected(req::InvalidDownload{});
  if (cancelled(cancel)) return tl::unexpected(req::Cancelled{});
  // Ownership passes from the guard to the returned object, which also carries the real byte
  // count. Without the detach, the guard's destructor would delete the directory just filled.
  fs::path file = download.file();
  download.detach();
  return CatalogDownload(std::move(file), std::move(staging_dir), *written);
}

Result<StagedCatalogImport> stage_catalog_download(const OnlineLibraryClient& client,
                                                   const CatalogEntry& entry, uint64_t link_index,
                                                   const fs::path& app_dir,
                                                   const OnlineLibraryCredentials* credentials,
                                                   const CancelFlag& cancel) {
  if (link_index >= entry.links.size()) return fail(std::string(kAcquisitionNotFound));
  const CatalogLink& link = entry.links[link_index];
  auto extension = acquisition_extension(link);
  if (!extension) return fail(std::string(kUnsupportedAcquisition));
  std::error_code ec;
  // Resolves symbolic links and fails if the directory does not exist, so the app directory must
  // be there before staging starts.
  const fs::path canonical_app = fs::canonical(app_dir, ec);
  if (ec)
    return fail(
        Error::from_error_code(ec).context("resolve app data directory " + app_dir.string()));
  const fs::path incoming = canonical_app / "src" / "incoming";
  fs::create_directories(incoming, ec);
  if (ec) return fail(Error::from_error_code(ec).context("create directory " + incoming.string()));
  // Resolved again after creation, since "src" or "incoming" may itself be a symbolic link that
  // leads elsewhere; the check below then sees the real place.
  const fs::path canonical_incoming = fs::canonical(incoming, ec);
  if (ec) return fail(Error::from_error_code(ec).context("resolve directory " + incoming.string()));
  if (!lies_within(canonical_incoming, canonical_app)) {
    return fail(std::string(kStagingOutsideAppData));
  }
  auto download =
      download_publication(client, link.href, credentials, cancel, *extension, incoming);
  if (!download) return fail(to_error(download.error()));
  std::string sha256 = BQ_TRY(sha256_file(download->file()));

  std::vector<const CatalogLink*> candidates;
  const auto is_thumbnail = [](const CatalogLink& image) {
    for (const std::string& rel : image.rel) {
      if (rel.ends_with("/thumbnail")) return true;
    }
    return false;
  };
  // Two passes put full-size images before thumbnails: a list of thumbnail, full gives full,
  // thumbnail. Templated links are left out because they are patterns to fill in, not addresses.
  // The pointers refer into the entry, which outlives them here.
  for (const bool thumbnails : {false, true}) {
    for (const CatalogLink& image : entry.images) {
      if (!image.templated && is_thumbnail(image) == thumbnails) candidates.push_back(&image);
    }
  }
  std::optional<CoverImageBytes> cover;
  // Tries at most two candidates and stops at the first that decodes. A cover is optional, so a
  // failed fetch only moves on to the next; a cancel is the exception and ends the whole import.
  for (size_t i = 0; i < candidates.size() && i < 2 && !cover; ++i) {
    auto fetched = download_cover_image(client, candidates[i]->href, credentials, cancel);
    if (!fetched) {
      if (is_cancelled(fetched.error())) return fail(to_error(fetched.error()));
      continue;
    }
    // A known signature alone is not enough: an image that cannot be decoded is dropped and the
    // next candidate gets its turn.
    if (covers::decode_cover_image(std::string_view(fetched->bytes))) cover = std::move(*fetched);
  }
  // Catches a cancel that came after the last transfer; returning here destroys the download and
  // its directory with it.
  if (cancelled(cancel)) return fail(to_error(req::Cancelled{}));
  return StagedCatalogImport{std::move(*download),  canonical_app,     entry,
                             std::move(*extension), std::move(sha256), std::move(cover)};
}

}  // namespace bq::online_library
