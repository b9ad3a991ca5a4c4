// The download of one book file: fetched into a staged sibling, checked
// against the catalog's digest and only then renamed over the destination,
// so the destination is either the old file or the verified new one.
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/sync/local_state/book_files/buffer_reconcile.h"
#include "core/sync/log/objects/object_paths.h"
#include "core/sync/log/objects/object_store.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/env.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::cloud_sync {

namespace fs = std::filesystem;

namespace {

std::string path_safe_segment(std::string_view text) {
  std::string out;
  for (char c : trim_unicode_whitespace(text)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    out.push_back(keep ? c : '_');
  }
  if (out.empty() || out == "." || out == "..") return "item";
  return out;
}

std::string_view last_component(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The file kind from the remote name's extension, else from the mime type.
std::string cached_file_kind(std::string_view remote_path, const std::optional<std::string>& mime) {
  std::string_view path = remote_path.substr(0, remote_path.find('?'));
  path = path.substr(0, path.find('#'));
  const std::string_view name = last_component(path);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot != 0 && name != "..") {
    // The cached file is imported by its extension: every book format the
    // import reads must keep its own, or the import cannot tell the format.
    const std::string ext = book_file_kind(name);
    if (is_importable_book_extension(ext)) return ext;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMimeKinds{{
      {"text/plain", "txt"},
      {"text/markdown", "md"},
      {"application/pdf", "pdf"},
      {"application/x-fictionbook+xml", "fb2"},
      {"application/vnd.comicbook+zip", "cbz"},
      {"application/x-mobipocket-ebook", "mobi"},
      {"application/epub+zip", "epub"},
      {"application/vnd.amazon.ebook", "azw3"},
  }};
  if (mime) {
    for (const auto& [type, kind] : kMimeKinds) {
      if (*mime == type) return std::string(kind);
    }
  }
  return "source";
}

// An FBZ book travels with neither an extension (content objects are named
// by digest) nor a MIME type of its own, so its kind is read from the file:
// a ZIP archive whose first entry is the FB2 document.
bool is_fbz_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 30 + 256> head{};
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const auto got = static_cast<size_t>(in.gcount());
  if (got < 30 || std::string_view(head.data(), 4) != std::string_view("PK\x03\x04", 4)) {
    return false;
  }
  const size_t name_length = static_cast<unsigned char>(head[26]) |
                             (static_cast<size_t>(static_cast<unsigned char>(head[27])) << 8);
  if (name_length == 0 || 30 + name_length > got) return false;
  return lower_ascii(std::string_view(head.data() + 30, name_length)).ends_with(".fb2");
}

// Removes the file and then each directory it leaves empty, stopping below
// `root`.
void remove_with_empty_parents(const fs::path& file, const fs::path& root) {
  std::error_code ec;
  fs::remove(file, ec);
  fs::path dir = file.parent_path();
  const fs::path stop = root.lexically_normal();
  while (!dir.empty() && dir.lexically_normal() != stop &&
         dir.lexically_normal().string().starts_with(stop.string())) {
    if (!fs::is_empty(dir, ec) || ec) return;
    fs::remove(dir, ec);
    if (ec) return;
    dir = dir.parent_path();
  }
}

Error os_error(std::string message, const std::error_code& ec) {
  Error error = Error::from_error_code(ec);
  return std::move(error).context(std::move(message));
}

Result<sync::local_state::CloudBookDownloadedFile> downloaded_file(
    const sync::records::CloudBookFileCatalogEntry& entry, const fs::path& path, std::string sha256,
    bool reused) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(os_error("read cloud download metadata " + path.string(), ec));
  if (size > static_cast<uintmax_t>(std::numeric_limits<int64_t>::max())) {
    return fail("cloud download is too large to represent as i64");
  }
  sync::local_state::CloudBookDownloadedFile result;
  result.file = sync::local_state::buffered_book_file(entry);
  result.local_path = path.string();
  result.sha256 = std::move(sha256);
  result.size_bytes = size;
  result.reused_existing_file = reused;
  return result;
}

// The download already at its destination (or, for a file of unknown
// kind, under the FBZ name it may have been given), when its size and
// digest are the catalogue's. Without a digest nothing can be trusted.
Result<std::optional<sync::local_state::CloudBookDownloadedFile>> verified_existing_download(
    const sync::records::CloudBookFileCatalogEntry& entry, const fs::path& destination,
    const fs::path& cache_folder, bool maybe_fbz) {
  using Found = std::optional<sync::local_state::CloudBookDownloadedFile>;
  if (trim_unicode_whitespace(entry.sha256).empty()) return Found();
  std::vector<fs::path> candidates{destination};
  if (maybe_fbz) candidates.push_back(cache_folder / "book.fbz.partial");
  for (const fs::path& candidate : candidates) {
    if (!BQ_TRY(
            sync::local_state::staged_file_matches(candidate, entry.sha256, entry.size_bytes))) {
      continue;
    }
    return Found(BQ_TRY(downloaded_file(entry, candidate, entry.sha256, true)));
  }
  return Found();
}

// The remote object is not the book its record describes (gone, cut
// short, other bytes): fetching it again would give the same, so the
// devices that hold the book whole are asked to send it again. The
// download fails as before whether or not the request could be left; the
// next attempt leaves it again.
void ask_for_repair(ContentObjectStore& store,
                    const sync::records::CloudBookFileCatalogEntry& entry) {
  (void)store.request_book_repair(entry.sha256);
}

}  // namespace

Result<sync::local_state::CloudBookDownloadedFile> download_file_backed_book_files(
    FileBackedV3Store& engine, ContentObjectStore& store,
    const sync::records::CloudBookFileCatalogEntry& entry, bool cache_mode) {
  std::string remote;
  if (entry.cloud_path && !entry.cloud_path->empty()) {
    remote = *entry.cloud_path;
  } else if (entry.file_id && !entry.file_id->empty()) {
    remote = *entry.file_id;
  } else {
    return fail(Error(error_code::kRemoteBookPathInvalid,
                      "file-backed book file has no cloud_path or file_id"));
  }
  // The path comes from another device's catalog: it must name an object
  // under the account's content roots before anything is fetched.
  auto object_path = sync::log::objects::object_path_in_root(remote);
  if (!object_path) {
    Error outside = std::move(object_path).error();
    outside.code = error_code::kRemoteBookPathInvalid;
    return fail(std::move(outside));
  }

  const fs::path root = store.download_root();
  const std::string account = path_safe_segment(store.account_folder());
  const std::string book = path_safe_segment(entry.book_uuid);
  fs::path destination;
  const std::string kind = cached_file_kind(remote, entry.mime);
  const fs::path cache_folder =
      root / "cloud-cache" / account / book / path_safe_segment(entry.sha256);
  if (cache_mode) {
    destination = cache_folder / fmt::format("book.{}.partial", kind);
  } else {
    std::string name(last_component(remote.substr(0, remote.find_first_of("?#"))));
    if (trim_unicode_whitespace(name).empty()) name = "book.source";
    destination = root / "CloudBookDownloads" / account / book /
                  path_safe_segment(fmt::format("{}-{}", entry.sha256, name));
  }
  const std::string file_name = destination.filename().string();
  const fs::path staging =
      destination.parent_path() /
      ((file_name.empty() ? std::string("download") : file_name) + ".download");

  // A run killed between the rename below and the record of the download
  // leaves the verified file in place: it is taken as it is.
  if (auto kept = BQ_TRY(verified_existing_download(entry, destination, cache_folder,
                                                    cache_mode && kind == "source"))) {
    return *kept;
  }
  std::error_code ec;
  fs::remove(staging, ec);
  fs::create_directories(destination.parent_path(), ec);
  if (ec) {
    return fail(
        os_error(" create cloud download directory " + destination.parent_path().string(), ec));
  }
  auto fetched = engine.provider()->get_to_file(*object_path, staging,
                                                sync::storage::announced_size_of(entry.size_bytes));
  if (!fetched) {
    remove_with_empty_parents(staging, root);
    // More bytes than the record gives are not the book it describes, as
    // a body of another size is below.
    if (sync::storage::is_longer_than_announced(fetched.error())) {
      ask_for_repair(store, entry);
      return fail(Error(error_code::kRemoteBookUnavailable,
                        fmt::format("file-backed book file size mismatch for {}: expected {}, "
                                    "got more",
                                    remote, entry.size_bytes)));
    }
    return fail(std::move(fetched).error());
  }
  if (!*fetched) {
    remove_with_empty_parents(staging, root);
    ask_for_repair(store, entry);
    return fail(
        Error(error_code::kRemoteBookUnavailable, "file-backed book file not found: " + remote));
  }
  // The provider hashed the bytes as it wrote them.
  const std::string digest = std::move((*fetched)->sha256);
  if (!entry.sha256.empty() && entry.sha256 != digest) {
    remove_with_empty_parents(staging, root);
    ask_for_repair(store, entry);
    return fail(
        Error(error_code::kRemoteBookUnavailable,
              fmt::format("file-backed book file sha256 mismatch for {}: expected {}, got {}",
                          remote, entry.sha256, digest)));
  }
  // As a staged file is checked before it is taken again: a catalogue size
  // that the bytes do not have is a file record that lies.
  // The bytes on disk are counted, whatever size the provider reports.
  std::error_code size_ec;
  const uintmax_t fetched_size = fs::file_size(staging, size_ec);
  if (size_ec) {
    remove_with_empty_parents(staging, root);
    return fail(os_error("read cloud download metadata " + staging.string(), size_ec));
  }
  if (entry.size_bytes > 0 && fetched_size != static_cast<uintmax_t>(entry.size_bytes)) {
    remove_with_empty_parents(staging, root);
    ask_for_repair(store, entry);
    return fail(Error(error_code::kRemoteBookUnavailable,
                      fmt::format("file-backed book file size mismatch for {}: expected {}, got {}",
                                  remote, entry.size_bytes, fetched_size)));
  }
  if (cache_mode && kind == "source" && is_fbz_file(staging)) {
    destination = cache_folder / "book.fbz.partial";
  }
  // One rename over the old file: a failure leaves the old file in place.
  if (auto moved = Env::default_env().rename_file(staging, destination); !moved) {
    return fail(std::move(moved).error().context(
        fmt::format("move cloud download {} to {}", staging.string(), destination.string())));
  }
  return downloaded_file(entry, destination, digest, false);
}

}  // namespace bq::cloud_sync
