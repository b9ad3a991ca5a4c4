/*
 * Keeps scaled book covers on disk and decides when a stored one can be reused. A cover's row is
 * turned into an identity string, the identity plus a size bucket into a cache key, and the key's
 * digest into a file name, so a changed cover leads to a different file. prepare_cover_thumbnail
 * makes an identity current in the registry and returns either a stored file or a plan; the
 * encoded picture made from that plan comes back through commit_cover_thumbnail, which refuses it
 * if the identity has changed since. Both do their file work under the book's lock, which they
 * take themselves, while prune_book_thumbnail_dir takes none and relies on its caller.
 */
#include "core/services/covers/thumbnail_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/utils/app_paths.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::covers {

namespace fs = std::filesystem;

namespace {

// Upper bound on one encoded thumbnail, 16 MiB; commit_cover_thumbnail refuses anything longer.
constexpr size_t kMaxEncodedBytes = 16777216;
constexpr size_t kHashReadSize = 131072;

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

bool is_data_url(std::string_view text) { return text.starts_with("data:"); }

// The content digest wins over the path, so a cover moved without changing keeps its identity. The
// path is the fallback, with backslashes made slashes so that both spellings of one path give one
// key. prepare_cover_thumbnail fills in a missing digest first, so its plans do not reach the
// fallback.
std::string source_key(const CoverThumbnailSource& s) {
  if (s.cover_sha256 && !is_blank(*s.cover_sha256)) return ascii_lower(trimmed(*s.cover_sha256));
  std::string path = trimmed(s.cover_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// A missing and a blank type give the same key, so the two do not split one cover into two
// identities.
std::string mime_key(const CoverThumbnailSource& s) {
  if (s.cover_mime && !is_blank(*s.cover_mime)) return ascii_lower(trimmed(*s.cover_mime));
  return "application/octet-stream";
}

// Looks at the path itself without following a symbolic link. An empty result leaves the reason in
// ec, which lets the caller tell a missing path from one that cannot be inspected.
std::optional<fs::file_status> own_status(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  return st;
}

// Makes the book directory's place usable: a file or link there goes,
// nothing or a directory stays.
Status ensure_book_thumbnail_dir_slot(const fs::path& dir) {
  std::error_code ec;
  const auto st = own_status(dir, ec);
  if (!st) {
    // A missing path may be reported as this error or as the not_found type below; both mean the
    // place is free.
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail("cannot inspect " + display_path(dir));
  }
  switch (st->type()) {
    case fs::file_type::not_found:
    case fs::file_type::directory:
      return {};
    case fs::file_type::regular:
    case fs::file_type::symlink:
      // Removing a symbolic link deletes the link and leaves what it points to. A false return,
      // when the entry vanished in between, counts as a failure too.
      if (!fs::remove(dir, ec) || ec) return fail("cannot replace invalid " + display_path(dir));
      return {};
    // Sockets, pipes, devices and the like are refused, not deleted.
    default:
      return fail("cover thumbnail book cache path has an invalid type");
  }
}

// Tries the requested bucket first and then the larger ones, JPEG before PNG, and relies on
// kThumbnailBuckets being in ascending order. For bucket 512 it looks at 512, 1024 and 1400 and
// skips 256, since a smaller picture would have to be enlarged. The result carries the bucket that
// was found, which can be larger than the one asked for.
std::optional<CoverThumbnailResult> find_existing(const fs::path& root, const std::string& dir_name,
                                                  const std::string& identity, uint32_t bucket) {
  for (uint32_t b : kThumbnailBuckets) {
    if (b < bucket) continue;
    const std::string key = cover_thumbnail_cache_key(identity, b);
    for (bool png : {false, true}) {
      const fs::path path = cover_thumbnail_artifact_path(root, dir_name, key, png);
      if (thumbnail_artifact_exists(path)) {
        return CoverThumbnailResult{key, b, path.string(), png ? "image/png" : "image/jpeg"};
      }
    }
  }
  return std::nullopt;
}

// Recomputes every derived field and compares, because the plan has been outside this code between
// prepare and commit. The directory name and cache key decide where the file is written, so a plan
// whose fields disagree must not get that far. source_path is not checked here, and commit does
// not use it.
bool plan_is_valid(const CoverThumbnailPlan& plan) {
  const std::string uuid = trimmed(plan.book_uuid);
  if (uuid.empty() || plan.book_dir_name != book_thumbnail_dir_name(uuid)) return false;
  bool bucket_ok = false;
  for (uint32_t b : kThumbnailBuckets) bucket_ok = bucket_ok || b == plan.bucket;
  if (!bucket_ok) return false;
  if (plan.cache_key != cover_thumbnail_cache_key(plan.identity, plan.bucket)) return false;
  if (plan.jpeg_quality != kThumbnailJpegQuality) return false;
  return plan.identity.starts_with("cover-v3|" + uuid + "|");
}

// A path that cannot be inspected counts as not being a regular file.
bool is_regular_file_no_follow(const fs::path& path) {
  std::error_code ec;
  const auto st = own_status(path, ec);
  return st && st->type() == fs::file_type::regular;
}

}  // namespace

// Normalizing the root makes "a/./b" and "a/b" one entry. This works on the text alone, so two
// roots joined by a symbolic link stay separate.
CoverThumbnailRegistry::Key CoverThumbnailRegistry::key(const fs::path& root,
                                                        std::string_view dir_name) {
  return {root.lexically_normal().string(), std::string(dir_name)};
}

// Different names can land on the same one of the 64 mutexes. A thread that holds one book's lock
// must therefore not take a second one this way: it could be the same mutex, which is not
// recursive.
std::mutex& CoverThumbnailRegistry::book_mutex(std::string_view dir_name) {
  return book_mutexes_[std::hash<std::string_view>{}(dir_name) % book_mutexes_.size()];
}

// The fixed order keeps two simultaneous callers from deadlocking each other. The caller must hold
// no book lock on entry, and the locks last as long as the returned vector.
std::vector<std::unique_lock<std::mutex>> CoverThumbnailRegistry::lock_all_books() {
  std::vector<std::unique_lock<std::mutex>> locks;
  for (std::mutex& m : book_mutexes_) locks.emplace_back(m);
  return locks;
}

// Returns a copy, since another thread may change or erase the entry once the map lock is
// released.
std::optional<std::string> CoverThumbnailRegistry::identity(const Key& key) {
  std::lock_guard lock(map_mutex_);
  const auto it = identities_.find(key);
  if (it == identities_.end()) return std::nullopt;
  return it->second;
}

void CoverThumbnailRegistry::set_identity(const Key& key, std::string identity) {
  std::lock_guard lock(map_mutex_);
  identities_[key] = std::move(identity);
}

void CoverThumbnailRegistry::forget(const Key& key) {
  std::lock_guard lock(map_mutex_);
  identities_.erase(key);
}

void CoverThumbnailRegistry::forget_root(const fs::path& root) {
  // Goes through key() so that the root is normalized exactly as it was when the entries were
  // stored.
  const std::string root_key = key(root, "").first;
  std::lock_guard lock(map_mutex_);
  for (auto it = identities_.begin(); it != identities_.end();) {
    it = it->first.first == root_key ? identities_.erase(it) : std::next(it);
  }
}

CoverThumbnailRegistry& cover_thumbnail_registry() {
  static CoverThumbnailRegistry registry;
  return registry;
}

fs::path cover_thumbnail_cache_dir(const fs::path& cache_dir) {
  return cache_dir / "BookCoverThumbnails" / "v3";
}

// The readable part is only for people; the digest of the whole trimmed uuid keeps two books apart
// when their readable parts agree. The mapped text is pure ASCII, so cutting it at 48 bytes cannot
// split a character, and a name is at most 48 + 2 + 64 = 114 characters long.
std::string book_thumbnail_dir_name(std::string_view book_uuid) {
  const std::string t = trimmed(book_uuid);
  std::string mapped;
  size_t characters = 0;
  for (size_t pos = 0; pos < t.size() && characters < 80; ++characters) {
    const Utf8Unit unit = decode_utf8_at(t, pos);
    // Advances by at least one byte, so the loop ends even if a unit is reported with length zero.
    pos += std::max<size_t>(unit.length, 1);
    const char32_t c = unit.code_point;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    mapped += keep ? static_cast<char>(c) : '-';
  }
  if (mapped.empty()) mapped = "book";
  if (mapped.size() > 48) mapped.resize(48);
  return mapped + "--" + sha256_hex(t);
}

std::string cover_thumbnail_cache_key(std::string_view identity, uint32_t bucket) {
  return std::string(identity) + "|thumbnail|" + std::to_string(bucket);
}

// The key contains separators and possibly a path, so its digest is used as the file name: 64 hex
// digits plus a four-character extension.
fs::path cover_thumbnail_artifact_path(const fs::path& root, std::string_view dir_name,
                                       std::string_view cache_key, bool png) {
  return root / std::string(dir_name) / (sha256_hex(cache_key) + (png ? ".png" : ".jpg"));
}

uint32_t select_thumbnail_bucket(uint32_t display_long_edge) {
  // The 64-bit type keeps the multiplication by 118 from overflowing for large edges.
  const uint64_t p = std::max<uint32_t>(display_long_edge, 160);
  const uint64_t t = std::min<uint64_t>(p * 118 + 99, UINT32_MAX);
  if (t < 25700) return 256;
  if (t < 51300) return 512;
  if (t <= 102499) return 1024;
  return 1400;
}

Result<CoverThumbnailPlan> build_cover_thumbnail_plan(const CoverThumbnailSource& source,
                                                      uint32_t display_long_edge) {
  const std::string uuid = trimmed(source.uuid);
  if (uuid.empty()) return fail("cover thumbnail book UUID cannot be empty");
  const std::string path = trimmed(source.cover_path);
  if (path.empty() || is_data_url(path)) {
    return fail("cover thumbnail source must be a stored file path");
  }
  const std::string key = source_key(source);
  if (key.empty()) return fail("cover thumbnail source identity cannot be empty");
  CoverThumbnailPlan plan;
  // plan_is_valid checks this prefix and uuid again at commit, so the two formats must change
  // together.
  plan.identity = "cover-v3|" + uuid + "|" + key + "|" + mime_key(source);
  plan.bucket = select_thumbnail_bucket(display_long_edge);
  plan.cache_key = cover_thumbnail_cache_key(plan.identity, plan.bucket);
  plan.book_uuid = uuid;
  plan.book_dir_name = book_thumbnail_dir_name(uuid);
  return plan;
}

// Both paths must exist, because canonical fails on a missing one and the answer is then false.
bool canonically_within(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path r = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path p = fs::canonical(path, ec);
  if (ec) return false;
  return relative_path_within(r, p).has_value();
}

Result<fs::path> resolve_cover_thumbnail_source(const fs::path& app_dir,
                                                std::string_view stored_path) {
  const fs::path resolved = resolve_optional_app_path(app_dir, stored_path);
  std::error_code ec;
  if (resolved.empty() || !fs::is_regular_file(resolved, ec) || ec) {
    return fail("cover thumbnail source does not exist in the app data directory");
  }
  // The regular-file test above follows symbolic links, so a link inside the data directory could
  // still lead out of it. Comparing the two canonical paths catches that.
  const fs::path dir = fs::canonical(app_dir, ec);
  if (ec) return fail("cannot resolve " + display_path(app_dir));
  const fs::path source = fs::canonical(resolved, ec);
  if (ec) return fail("cannot resolve " + display_path(resolved));
  if (!relative_path_within(dir, source)) {
    return fail("cover thumbnail source escaped app data directory");
  }
  return source;
}

// Reads in pieces of 128 KiB, so memory use does not grow with the size of the cover. The
// descriptor is closed on the read failure path as well.
Result<std::string> hash_cover_source_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open cover source " + display_path(path));
  Sha256 digest;
  std::vector<uint8_t> buffer(kHashReadSize);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      ::close(fd);
      return fail("cannot read cover source " + display_path(path));
    }
    if (n == 0) break;
    digest.update(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return digest.finish_hex();
}

// An unknown book, a null or blank path and a data URL all give an empty optional, which is a
// success; errors are kept for the database. The path is returned trimmed but digest and type as
// stored, and prepare_cover_thumbnail compares whole rows, so a re-read should come through here
// to compare equal.
Result<std::optional<CoverThumbnailSource>> load_cover_thumbnail_source(
    db::Connection& conn, std::string_view book_uuid) {
  auto stmt = BQ_TRY(
      conn.prepare("SELECT uuid, cover_path, cover_sha256, cover_mime FROM books WHERE uuid = ?1"));
  stmt.bind(1, book_uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<CoverThumbnailSource>();
  auto path = BQ_TRY(stmt.optional_text(1));
  if (!path) return std::optional<CoverThumbnailSource>();
  const std::string cover_path = trimmed(*path);
  if (cover_path.empty() || is_data_url(cover_path)) return std::optional<CoverThumbnailSource>();
  CoverThumbnailSource source;
  source.uuid = BQ_TRY(stmt.text(0));
  source.cover_path = cover_path;
  source.cover_sha256 = BQ_TRY(stmt.optional_text(2));
  source.cover_mime = BQ_TRY(stmt.optional_text(3));
  return std::optional<CoverThumbnailSource>(std::move(source));
}

// Makes in SQL roughly the choice that load_cover_thumbnail_source makes for a single row, which
// still has the final say on each book.
Result<std::vector<std::string>> list_books_with_stored_covers(db::Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT uuid FROM books WHERE cover_path IS NOT NULL AND trim(cover_path) <> '' AND "
      "trim(cover_path) NOT LIKE 'data:%'"));
  std::vector<std::string> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(stmt.text(0)));
  return out;
}

// Resolving and hashing the source can be slow, so they run before the lock is taken; the row is
// then read again under it to prove that the work still applies.
Result<CoverThumbnailPreparation> prepare_cover_thumbnail(const fs::path& app_dir,
                                                          const fs::path& cache_dir,
                                                          const CoverSourceReread& reread,
                                                          const CoverThumbnailSource& row,
                                                          uint32_t display_long_edge) {
  const fs::path source = BQ_TRY(resolve_cover_thumbnail_source(app_dir, row.cover_path));
  CoverThumbnailSource keyed = row;
  if (!row.cover_sha256 || is_blank(*row.cover_sha256)) {
    keyed.cover_sha256 = BQ_TRY(hash_cover_source_file(source));
  }
  CoverThumbnailPlan plan = BQ_TRY(build_cover_thumbnail_plan(keyed, display_long_edge));
  plan.source_path = source.string();
  const fs::path root = cover_thumbnail_cache_dir(cache_dir);

  CoverThumbnailRegistry& registry = cover_thumbnail_registry();
  std::lock_guard lock(registry.book_mutex(plan.book_dir_name));
  // Runs with the book's lock held, so the callback must not take a book lock itself. The
  // comparison uses the row as passed in, not the copy with the computed digest, which would
  // differ from the database.
  const auto current = BQ_TRY(reread());
  if (!current || *current != row) return fail("cover thumbnail source is no longer current");
  // From here on, a commit of a plan made for an earlier cover of this book is refused.
  registry.set_identity(CoverThumbnailRegistry::key(root, plan.book_dir_name), plan.identity);
  BQ_CHECK(ensure_book_thumbnail_dir_slot(root / plan.book_dir_name));
  if (auto hit = find_existing(root, plan.book_dir_name, plan.identity, plan.bucket)) {
    BQ_CHECK(prune_book_thumbnail_dir(root, plan.book_dir_name, fs::path(hit->path)));
    return CoverThumbnailPreparation(std::move(*hit));
  }
  // Nothing usable exists, so files of older covers and smaller buckets go now. If 1024 is wanted
  // and only 512 is stored, the 512 file is deleted here. The directory goes too if that empties
  // it, and commit creates it again.
  BQ_CHECK(prune_book_thumbnail_dir(root, plan.book_dir_name, std::nullopt));
  return CoverThumbnailPreparation(std::move(plan));
}

// The checks that need no shared state come first, and the lock is taken only for the registry
// comparison and the file work.
Result<CoverThumbnailResult> commit_cover_thumbnail(const fs::path& cache_dir,
                                                    const CoverThumbnailPlan& plan,
                                                    const EncodedCoverThumbnail& encoded) {
  if (!plan_is_valid(plan)) return fail("invalid cover thumbnail generation plan");
  if (encoded.bytes.empty() || encoded.bytes.size() > kMaxEncodedBytes) {
    return fail("encoded cover thumbnail has an invalid byte length");
  }
  if (encoded.width == 0 || encoded.height == 0 || encoded.width > plan.bucket ||
      encoded.height > plan.bucket) {
    return fail("encoded cover thumbnail dimensions exceed the requested bucket");
  }
  const std::string& b = encoded.bytes;
  // Compares the leading bytes with the PNG signature or the JPEG start marker, so that the
  // extension and MIME type given to the file agree with its content.
  const bool signature_ok = encoded.is_png
                                ? b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0
                                : b.size() >= 3 && b.compare(0, 3, "\xFF\xD8\xFF", 3) == 0;
  if (!signature_ok) return fail("encoded cover thumbnail does not match its declared encoding");

  const fs::path root = cover_thumbnail_cache_dir(cache_dir);
  CoverThumbnailRegistry& registry = cover_thumbnail_registry();
  std::lock_guard lock(registry.book_mutex(plan.book_dir_name));
  // A book without an entry, for instance after forget_root, yields an empty optional, which never
  // equals the plan's identity, so that commit is refused as well.
  if (registry.identity(CoverThumbnailRegistry::key(root, plan.book_dir_name)) != plan.identity) {
    return fail("cover thumbnail generation is no longer current");
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("cannot create " + display_path(root));
  const fs::path dir = root / plan.book_dir_name;
  BQ_CHECK(ensure_book_thumbnail_dir_slot(dir));
  if (!fs::is_directory(fs::symlink_status(dir, ec))) {
    // The lock only orders threads of this process, so a directory that something else created in
    // the meantime is accepted.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail("cannot create " + display_path(dir));
    }
  }
  // Another worker may have stored this or a larger bucket while this one was encoding. That file
  // is returned and the new bytes are dropped.
  if (auto hit = find_existing(root, plan.book_dir_name, plan.identity, plan.bucket)) {
    BQ_CHECK(prune_book_thumbnail_dir(root, plan.book_dir_name, fs::path(hit->path)));
    return std::move(*hit);
  }
  const fs::path target =
      cover_thumbnail_artifact_path(root, plan.book_dir_name, plan.cache_key, encoded.is_png);
  const std::string mime = encoded.is_png ? "image/png" : "image/jpeg";
  ec.clear();
  const auto st = own_status(target, ec);
  // Covers a file that appeared under this name after find_existing looked.
  if (st && st->type() == fs::file_type::regular) {
    BQ_CHECK(prune_book_thumbnail_dir(root, plan.book_dir_name, target));
    return CoverThumbnailResult{plan.cache_key, plan.bucket, target.string(), mime};
  }
  // Anything else there goes; a directory cannot be unlinked and fails.
  if (st && st->type() != fs::file_type::not_found && ::unlink(target.c_str()) != 0) {
    return fail("cannot replace invalid " + display_path(target));
  }
  if (!target.has_parent_path()) return fail("cover thumbnail target has no parent");
  const std::string name = target.filename().string();
  if (!is_valid_utf8(name)) return fail("cover thumbnail target has an invalid filename");

  // Staging in the target's own directory keeps the replacement within one file system. The name
  // ends in .tmp, so find_existing and pruning pass over a half-written file.
  const fs::path staged = target.parent_path() / ("." + name + "." + new_uuid_string() + ".tmp");
  // O_EXCL makes the open fail if anything, even a symbolic link, already has this name.
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail("cannot create " + display_path(staged));
  Status outcome = [&]() -> Status {
    if (write_all_fd(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()),
                                                  b.size())) != 0) {
      ::close(fd);
      return fail("cannot write " + display_path(staged));
    }
    // The data is forced to disk before the file gets its final name, so that a crash does not
    // leave that name on incomplete content.
    if (fsync_fd(fd) != 0) {
      ::close(fd);
      return fail("cannot sync " + display_path(staged));
    }
    ::close(fd);
    // A failed replacement still counts as success if a regular file stands at the target, because
    // its name is derived from the same identity and bucket.
    if (!replace_file_atomically(staged, target) &&
        !(is_regular_file_no_follow(target) && has_thumbnail_extension(target))) {
      return fail("cannot commit " + display_path(target));
    }
    return {};
  }();
  // Runs before the outcome is checked, so a failed write, sync or replacement leaves no staged
  // file behind. Its own error is ignored.
  fs::remove(staged, ec);
  BQ_CHECK(outcome);
  BQ_CHECK(prune_book_thumbnail_dir(root, plan.book_dir_name, target));
  return CoverThumbnailResult{plan.cache_key, plan.bucket, target.string(), mime};
}

Result<bool> discard_cover_thumbnail_artifact(const fs::path& cache_dir,
                                              std::string_view artifact_path) {
  const fs::path path{std::string(artifact_path)};
  CoverThumbnailRegistry& registry = cover_thumbnail_registry();
  // The parent directory's name selects the same mutex that prepare and commit use for that book,
  // so a removal cannot overlap their work on it.
  std::lock_guard lock(registry.book_mutex(path.parent_path().filename().string()));
  if (!canonically_within(cover_thumbnail_cache_dir(cache_dir), path)) {
    return fail("cover thumbnail artifact escaped cache directory");
  }
  if (!has_thumbnail_extension(path)) {
    return fail("cover thumbnail artifact has an unsupported extension");
  }
  std::error_code ec;
  const bool removed = fs::remove(path, ec);
  if (ec) return fail("cannot remove " + display_path(path));
  return removed;
}

// Deletes the JPEG and PNG entries of one book except keep; other files stay. The caller must hold
// the book's lock. A missing directory, or something else in its place, is a success with nothing
// to do.
Status prune_book_thumbnail_dir(const fs::path& root, std::string_view dir_name,
                                const std::optional<fs::path>& keep) {
  const fs::path dir = root / std::string(dir_name);
  std::error_code ec;
  const auto st = own_status(dir, ec);
  if (!st || st->type() != fs::file_type::directory) return {};
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("cannot read " + display_path(dir));
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("cannot read " + display_path(dir));
    const fs::path entry = it->path();
    // Paths are compared as text, so keep must be built from the same root and dir_name; another
    // spelling of the same file would get it deleted.
    if (has_thumbnail_extension(entry) && (!keep || entry != *keep)) doomed.push_back(entry);
  }
  // Deletion waits until the listing is finished, so the directory does not change under the
  // iterator.
  for (const fs::path& entry : doomed) {
    fs::remove(entry, ec);
    if (ec) return fail("cannot remove redundant " + display_path(entry));
  }
  if (!keep) fs::remove(dir, ec);  // only when empty; a failure is fine
  return {};
}

// Ignores ASCII case, so "a.JPG" passes. A name whose only dot comes first, such as ".jpg", has no
// extension here, and "a.jpg.tmp" fails because only the part after the last dot counts.
bool has_thumbnail_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  const std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return false;
  const std::string lower = ascii_lower(ext);
  return lower == "jpg" || lower == "png";
}

// A symbolic link with a fitting name does not count, so a lookup never returns a file through a
// link.
bool thumbnail_artifact_exists(const fs::path& path) {
  return has_thumbnail_extension(path) && is_regular_file_no_follow(path);
}

// Lists every path a thumbnail of this identity may have, four buckets in two encodings, so eight
// in all. The disk is not consulted, and a path in the set need not exist.
std::set<fs::path> expected_thumbnail_artifacts(const fs::path& root, std::string_view dir_name,
                                                std::string_view identity) {
  std::set<fs::path> out;
  for (uint32_t b : kThumbnailBuckets) {
    const std::string key = cover_thumbnail_cache_key(identity, b);
    out.insert(cover_thumbnail_artifact_path(root, dir_name, key, false));
    out.insert(cover_thumbnail_artifact_path(root, dir_name, key, true));
  }
  return out;
}

}  // namespace bq::covers
