/*
 * Serves catalogue covers as data URLs through a disk cache. A load locks its entry, reads the
 * stored file and, on a miss, downloads the image, retrying once after a passing failure; the
 * result is stored and the directory pruned. If the download still fails in that way, an older
 * entry can stand in. Entries are JSON files named by a digest and holding a scope that ties them
 * to the state of their source. A generation number per directory, guarded by the registry mutex,
 * keeps loads that began before a clear from using or writing entries after it.
 */
#include "core/services/online_library/covers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/services/online_library/sources.h"
#include "core/services/online_library/staging.h"
#include "core/utils/base64.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::online_library {
namespace fs = std::filesystem;
namespace req = domain::online_request;

namespace {

// One process-wide registry: the lock of each entry file (shared while a
// request for it runs) and the generation of each cover directory.
struct CoverCacheRegistry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<std::mutex>> entry_locks;
  std::map<std::string, uint64_t> generations;
};

CoverCacheRegistry& registry() {
  static CoverCacheRegistry instance;
  return instance;
}

// The caller must hold the registry mutex. A directory that was never cleared counts as generation
// 0, and looking it up adds no map entry.
uint64_t generation_of(const fs::path& dir) {
  auto& r = registry();
  auto it = r.generations.find(dir.string());
  return it == r.generations.end() ? 0 : it->second;
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Works on the display text, because the typed error is gone after to_error. A 503 is worth
// another try, whereas a 404 or a cancel is final.
bool retryable(const Error& error) {
  const std::string text = error.display();
  return text == domain::display(OnlineLibraryError{req::Network{}}) ||
         text == domain::display(OnlineLibraryError{req::Timeout{}}) ||
         text == domain::display(OnlineLibraryError{req::HttpStatus{502}}) ||
         text == domain::display(OnlineLibraryError{req::HttpStatus{503}}) ||
         text == domain::display(OnlineLibraryError{req::HttpStatus{504}});
}

// Best effort: a failure returns silently and the caller still hands out the fetched cover. The
// registry mutex is held from the generation check to the end, so a clear cannot come between.
// Writing under a temporary name first keeps a half-written entry from taking the final name.
void write_entry(const fs::path& cover_dir, const fs::path& entry_path, std::string_view scope,
                 std::string_view data_url) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link in place of the directory is refused; a
  // missing directory passes and is created below.
  if (::lstat(cover_dir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return;
  std::error_code ec;
  fs::create_directories(cover_dir, ec);
  if (ec) return;
  ::chmod(cover_dir.c_str(), 0700);
  fs::path temp;
  int fd = -1;
  for (size_t attempt = 0; attempt < 65536 && fd < 0; ++attempt) {
    temp = cover_dir / (".tmp" + random_alphanumerics(6));
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return;
  }
  if (fd < 0) return;
  nlohmann::ordered_json stored;
  stored["scope"] = scope;
  stored["data_url"] = data_url;
  const std::string text = stored.dump();
  std::string_view rest = text;
  bool ok = true;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // close stands first so that it runs even after a failed write, and its own error also discards
  // the file.
  ok = ::close(fd) == 0 && ok;
  if (!ok || !replace_file_atomically(temp, entry_path)) {
    ::unlink(temp.c_str());
    return;
  }
  (void)prune_cover_cache(cover_dir);
}

}  // namespace

// Each part is preceded by its length as eight bytes, highest first, so boundaries count: the
// parts ab, c and the parts a, bc join to the same text but are hashed as different data.
std::string cover_cache_digest(const std::vector<std::string_view>& parts) {
  std::string data;
  for (const std::string_view part : parts) {
    uint64_t length = part.size();
    for (int shift = 56; shift >= 0; shift -= 8)
      data += static_cast<char>((length >> shift) & 0xff);
    data.append(part);
  }
  return sha256_hex(data);
}

std::optional<std::string> read_stored_cover(const fs::path& entry_path, std::string_view scope,
                                             int64_t max_age_seconds) {
  struct stat info {};
  if (::lstat(entry_path.parent_path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  if (::lstat(entry_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > kCoverEntryFileBytes) {
    return std::nullopt;
  }
  // Age comes from the modification time, which a read leaves alone. At exactly max_age_seconds
  // the entry is already too old, and one dated in the future is ignored.
  const int64_t age = now_seconds() - static_cast<int64_t>(info.st_mtim.tv_sec);
  if (info.st_mtim.tv_sec > now_seconds() || age < 0 || age >= max_age_seconds) return std::nullopt;
  std::ifstream in(entry_path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json stored = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (stored.is_discarded() || !stored.is_object()) return std::nullopt;
  auto s = stored.find("scope");
  auto d = stored.find("data_url");
  if (s == stored.end() || d == stored.end() || !s->is_string() || !d->is_string()) {
    return std::nullopt;
  }
  std::string data_url = d->get<std::string>();
  if (s->get<std::string>() != scope || data_url.size() <= 10 ||
      !data_url.starts_with("data:image/")) {
    return std::nullopt;
  }
  // Records the use for pruning without renewing freshness.
  const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  ::utimensat(AT_FDCWD, entry_path.c_str(), times, 0);
  return data_url;
}

// Removes stale entries first, then the least recently used until both the count and the byte
// limit hold. Last use is the access time that read_stored_cover sets, while age is the
// modification time, so a cover in constant use still expires.
Status prune_cover_cache(const fs::path& cover_dir) {
  struct Candidate {
    fs::path path;
    struct timespec used;
    uint64_t size;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(cover_dir, ec);
  if (ec) return fail(Error::from_error_code(ec));
  const int64_t now = now_seconds();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error::from_error_code(ec));
    const fs::path path = it->path();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return fail(Error::from_errno(errno));
    const std::string name = path.filename().string();
    if (!S_ISREG(info.st_mode) || name.size() <= 5 || !name.ends_with(".json")) continue;
    const int64_t mtime = info.st_mtim.tv_sec;
    if (mtime > now || now - mtime >= kCoverStaleSeconds) {
      std::error_code ignored;
      fs::remove(path, ignored);
      continue;
    }
    candidates.push_back({path, info.st_atim, static_cast<uint64_t>(info.st_size)});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                          : a.used.tv_nsec < b.used.tv_nsec;
  });
  uint64_t total = 0;
  for (const auto& c : candidates) total += c.size;
  size_t count = candidates.size();
  for (const auto& c : candidates) {
    if (count <= kCoverCacheEntries && total <= kCoverCacheBytes) break;
    if (!fs::remove(c.path, ec) && ec) return fail(Error::from_error_code(ec));
    --count;
    total = total > c.size ? total - c.size : 0;
  }
  return {};
}

// The generation rises before remove runs and the mutex stays held throughout, so no entry is
// written meanwhile and loads under way will not store theirs. remove must not call back into
// functions that lock the registry, as the mutex is not recursive.
void clear_cover_cache(const fs::path& cover_dir, const std::function<void()>& remove) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  ++r.generations[cover_dir.string()];
  remove();
}

Result<std::string> fetch_online_library_cover(const OnlineLibraryClient& client,
                                               const db::OnlineLibrarySource& source,
                                               std::string_view url,
                                               const OnlineLibraryCredentials* credentials,
                                               const CancelFlag& cancel) {
  if (source.provider != kProviderOpds) return fail(std::string(kUnsupportedProvider));
  auto image = download_cover_image(client, url, credentials, cancel);
  if (!image) return fail(to_error(image.error()));
  return "data:" + image->media_type + ";base64," +
         base64_encode(std::span<const uint8_t>(
             reinterpret_cast<const uint8_t*>(image->bytes.data()), image->bytes.size()));
}

Result<std::string> load_online_library_cover(const fs::path& cache_root,
                                              const OnlineLibraryClient& client,
                                              const db::OnlineLibrarySource& source,
                                              std::string_view url,
                                              const std::optional<std::string>& modified,
                                              const OnlineLibraryCredentials* credentials,
                                              const CancelFlag& cancel) {
  if (source.provider != kProviderOpds) return fail(std::string(kUnsupportedProvider));
  const auto is_cancelled_now = [&] { return cancel && cancel->load(); };
  if (is_cancelled_now()) return fail(to_error(req::Cancelled{}));
  const fs::path cover_dir = cache_root / kCoverCacheDirName;
  std::vector<std::string_view> key_parts{source.id, url};
  std::string trimmed_modified;
  if (modified) {
    trimmed_modified = std::string(trim_unicode_whitespace(*modified));
    // A blank value gives the same key as none. The vector holds views, so trimmed_modified is
    // declared outside this block to outlive them.
    if (!trimmed_modified.empty()) key_parts.push_back(trimmed_modified);
  }
  const std::string updated = std::to_string(source.updated_at);
  // The scope is kept inside the entry and not in its name, so after a change of catalogue URL or
  // updated_at the old file no longer matches and the next write replaces it.
  const std::string scope = cover_cache_digest({source.catalog_url, updated});
  const fs::path entry_path = cover_dir / (cover_cache_digest(key_parts) + ".json");

  auto& r = registry();
  std::shared_ptr<std::mutex> entry_lock;
  uint64_t start_generation = 0;
  {
    std::lock_guard lock(r.mutex);
    for (auto it = r.entry_locks.begin(); it != r.entry_locks.end();) {
      it = it->second.expired() ? r.entry_locks.erase(it) : std::next(it);
    }
    auto& weak = r.entry_locks[entry_path.string()];
    entry_lock = weak.lock();
    if (!entry_lock) {
      entry_lock = std::make_shared<std::mutex>();
      weak = entry_lock;
    }
  }
  // A second load of the same cover waits here and can then use what the first one stored. The
  // registry mutex is not held while waiting, so other covers and clears can go on.
  std::lock_guard entry_guard(*entry_lock);
  {
    // Read after the wait, so a clear that happened during it counts as earlier and does not stop
    // this load from storing.
    std::lock_guard lock(r.mutex);
    start_generation = generation_of(cover_dir);
  }
  if (auto hit = read_stored_cover(entry_path, scope, kCoverFreshSeconds)) {
    std::lock_guard lock(r.mutex);
    if (generation_of(cover_dir) == start_generation) return std::move(*hit);
  }
  auto fetched = fetch_online_library_cover(client, source, url, credentials, cancel);
  if (!fetched && retryable(fetched.error()) && !is_cancelled_now()) {
    // Waits 5 times 50 ms, 250 ms in all, in short steps so that a cancel is noticed between them.
    for (int step = 0; step < 5; ++step) {
      if (is_cancelled_now()) return fail(to_error(req::Cancelled{}));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fetched = fetch_online_library_cover(client, source, url, credentials, cancel);
  }
  if (fetched) {
    std::lock_guard lock(r.mutex);
    if (generation_of(cover_dir) == start_generation) {
      write_entry(cover_dir, entry_path, scope, *fetched);
    }
    return fetched;
  }
  // Only passing failures fall back to an older entry; a 404, for instance, is reported even when
  // a stale cover exists.
  if (retryable(fetched.error())) {
    if (auto stale = read_stored_cover(entry_path, scope, kCoverStaleSeconds)) {
      std::lock_guard lock(r.mutex);
      if (generation_of(cover_dir) == start_generation) return std::move(*stale);
    }
  }
  return fetched;
}

}  // namespace bq::online_library
