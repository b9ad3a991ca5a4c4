/*
 * Measures and deletes thumbnail directories while other threads may be using the cache. Work on a
 * single book holds that book's mutex from the shared registry, and clearing the whole cache holds
 * all of them. Both drop the remembered identities before they touch the files. The sweep works in
 * two phases: it first walks the cache without locks and collects candidates for removal, then
 * takes the lock for each one and checks again before deleting. A path that disappears in between
 * is mostly treated as work already done.
 */
#include "core/services/covers/thumbnail_maintenance.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

#include "core/services/covers/thumbnail_cache.h"
#include "core/utils/files.h"
#include "core/utils/hex.h"
#include "core/utils/text.h"

namespace bq::covers {

namespace fs = std::filesystem;

namespace {

// One hour. A temporary file younger than this may still belong to a write in progress; at exactly
// 3600 seconds it counts as abandoned.
constexpr auto kStaleTemporary = std::chrono::seconds(3600);

bool vanished(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// Adds to the caller's `usage` while it recurses, so the nested call's return value matters only
// for its error. `dir` itself is not counted, and because symlink_status does not follow links, a
// link adds nothing and cannot lead the walk outside the tree.
Result<DirectoryUsage> measure_into(const fs::path& dir, DirectoryUsage& usage) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (vanished(ec)) return usage;
    return fail("cannot read " + display_path(dir));
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("cannot read " + display_path(dir));
    const fs::path entry = it->path();
    std::error_code st_ec;
    const fs::file_status st = fs::symlink_status(entry, st_ec);
    if (st_ec) {
      if (vanished(st_ec)) continue;
      return fail("cannot inspect " + display_path(entry));
    }
    if (st.type() == fs::file_type::regular) {
      ++usage.files;
      std::error_code size_ec;
      const auto size = fs::file_size(entry, size_ec);
      // A file whose size cannot be read still counts as a file but adds no bytes.
      if (!size_ec) usage.bytes += size;
    } else if (st.type() == fs::file_type::directory) {
      ++usage.directories;
      BQ_TRY(measure_into(entry, usage));
    }
  }
  return usage;
}

// Measures and removes a tree (or anything else at `path`) when it exists.
Result<DirectoryUsage> remove_tree(const fs::path& path) {
  // Measured first because the figures cannot be had after the deletion. A measuring error also
  // ends the call before anything is removed.
  const DirectoryUsage usage = BQ_TRY(measure_directory(path));
  std::error_code ec;
  if (fs::exists(path, ec)) {
    fs::remove_all(path, ec);
    if (ec && !vanished(ec)) return fail("cannot remove " + display_path(path));
  }
  return usage;
}

// Accepts 64 hex digits, a dot and jpg or png in any case, 68 characters in all. The lower bound
// of 66 only guarantees that name[64] and substr(65) are within the name.
bool is_hex_name(std::string_view name) {
  if (name.size() < 66 || name[64] != '.') return false;
  for (size_t i = 0; i < 64; ++i) {
    if (!is_hex_digit(name[i])) return false;
  }
  const std::string ext = ascii_lower(name.substr(65));
  return ext == "jpg" || ext == "png";
}

fs::file_time_type mtime_or_epoch(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  return ec ? fs::file_time_type{} : t;
}

struct Removal {
  fs::path path;
  // Set for whatever scan_book_dir finds, including the book directory itself, and empty for
  // entries at the top of the cache. It selects the mutex and decides whether the registry is
  // asked again before deletion.
  std::optional<std::string> book_dir;
};

// The registry's identity for the book directory, or none.
std::optional<std::string> registered_identity(const fs::path& root, const std::string& dir_name) {
  return cover_thumbnail_registry().identity(CoverThumbnailRegistry::key(root, dir_name));
}

// Deletes nothing; it only appends to `removals`. At most one finished thumbnail is left out of
// the list, along with temporary files that may still be in use.
Status scan_book_dir(const fs::path& root, const fs::path& dir, const std::string& name,
                     std::vector<Removal>& removals) {
  std::set<fs::path> expected;
  // Without a registered identity `expected` stays empty, and the choice between thumbnails rests
  // on their times alone.
  if (auto identity = registered_identity(root, name)) {
    expected = expected_thumbnail_artifacts(root, name, *identity);
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("cannot read " + display_path(dir));
  std::vector<fs::path> candidates;
  bool kept_temporary = false;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("cannot read " + display_path(dir));
    const fs::path entry = it->path();
    std::error_code st_ec;
    const fs::file_status st = fs::symlink_status(entry, st_ec);
    if (st_ec) return fail(Error::from_error_code(st_ec));
    const std::string file = entry.filename().string();
    if (st.type() != fs::file_type::regular || !is_valid_utf8(file)) {
      removals.push_back({entry, name});
    } else if (file.ends_with(".tmp")) {
      std::error_code t_ec;
      const auto written = fs::last_write_time(entry, t_ec);
      // A time that cannot be read or lies in the future says nothing reliable about age, so the
      // file is kept.
      if (t_ec || written > now || now - written < kStaleTemporary) {
        kept_temporary = true;
      } else {
        removals.push_back({entry, name});
      }
    } else if (is_hex_name(file)) {
      candidates.push_back(entry);
    } else {
      removals.push_back({entry, name});
    }
  }
  std::optional<fs::path> best;
  for (const fs::path& c : candidates) {
    if (!best) {
      best = c;
      continue;
    }
    // An artifact of the current identity beats any other, whatever their ages: one written nine
    // hours ago wins over one written just now for another identity. Only when both or neither are
    // expected do the times decide.
    const bool c_expected = expected.count(c) > 0, b_expected = expected.count(*best) > 0;
    if (c_expected != b_expected) {
      if (c_expected) best = c;
      continue;
    }
    const auto ct = mtime_or_epoch(c), bt = mtime_or_epoch(*best);
    // The path settles equal times, so the outcome does not depend on the order in which the
    // directory is read.
    if (ct > bt || (ct == bt && c > *best)) best = c;
  }
  for (const fs::path& c : candidates) {
    if (best && c != *best) removals.push_back({c, name});
  }
  // Added after the contents, so those are deleted and counted one by one first and the emptied
  // directory then adds 0 to the total.
  if (!best && !kept_temporary) removals.push_back({dir, name});
  return {};
}

}  // namespace

Result<DirectoryUsage> measure_directory(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) {
    if (vanished(ec)) return DirectoryUsage{};
    return fail("cannot inspect " + display_path(path));
  }
  // A link to a directory is not a directory here and yields zeros.
  if (st.type() != fs::file_type::directory) return DirectoryUsage{};
  DirectoryUsage usage;
  return measure_into(path, usage);
}

Status remove_book_cover_thumbnails(const fs::path& cache_dir, std::string_view book_uuid) {
  const fs::path root = cover_thumbnail_cache_dir(cache_dir);
  const std::string name = book_thumbnail_dir_name(book_uuid);
  CoverThumbnailRegistry& registry = cover_thumbnail_registry();
  // Held until the function returns, and the sweep takes the same mutex for its removals, so the
  // two never delete in one book's directory at once.
  std::lock_guard lock(registry.book_mutex(name));
  // Forgotten before the deletion, so if that fails the leftover files are no longer protected as
  // expected artifacts in a later sweep.
  registry.forget(CoverThumbnailRegistry::key(root, name));
  const fs::path dir = root / name;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(dir, ec);
  if (ec) return {};
  if (st.type() == fs::file_type::directory) {
    // The figures are dropped, but the walk stops the call before anything is deleted if part of
    // the tree cannot be read.
    BQ_TRY(measure_directory(dir));
    fs::remove_all(dir, ec);
    if (ec) return fail("cannot remove " + display_path(dir));
  } else if (st.type() == fs::file_type::regular || st.type() == fs::file_type::symlink) {
    // For a link this removes the link itself and leaves its target alone.
    fs::remove(dir, ec);
    if (ec) return fail("cannot remove " + display_path(dir));
  }
  return {};
}

Result<DirectoryUsage> clear_cover_thumbnail_cache(const fs::path& cache_dir) {
  const fs::path root = cover_thumbnail_cache_dir(cache_dir);
  CoverThumbnailRegistry& registry = cover_thumbnail_registry();
  // Stays in scope until remove_tree has finished, so no holder of a book mutex can work in the
  // cache during the deletion.
  const auto locks = registry.lock_all_books();
  registry.forget_root(root);
  return remove_tree(root);
}

Result<DirectoryUsage> remove_legacy_cover_thumbnails(const fs::path& cache_dir) {
  return remove_tree(cache_dir / "BookCoverThumbnails" / "v2");
}

Result<uint64_t> sweep_cover_thumbnail_cache(const fs::path& cache_dir,
                                             const std::vector<std::string>& book_uuids) {
  const fs::path root = cover_thumbnail_cache_dir(cache_dir);
  std::unordered_set<std::string> live;
  // A UUID cannot be read back from a directory name, which may be shortened and ends in a digest.
  // The live UUIDs are turned into names instead and compared with what is on disk.
  for (const auto& uuid : book_uuids) live.insert(book_thumbnail_dir_name(uuid));
  std::error_code ec;
  if (!fs::is_directory(root, ec) || ec) return uint64_t{0};

  std::vector<Removal> removals;
  fs::directory_iterator it(root, ec);
  if (ec) return fail("cannot read " + display_path(root));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("cannot read " + display_path(root));
    const fs::path entry = it->path();
    std::error_code st_ec;
    const fs::file_status st = fs::symlink_status(entry, st_ec);
    if (st_ec) return fail(Error::from_error_code(st_ec));
    const std::string name = entry.filename().string();
    if (st.type() == fs::file_type::directory && is_valid_utf8(name) && live.count(name)) {
      BQ_CHECK(scan_book_dir(root, entry, name, removals));
    } else {
      // Reached by directories of books not in the list, and by files and links lying directly in
      // the root.
      removals.push_back({entry, std::nullopt});
    }
  }

  uint64_t removed = 0;
  for (const Removal& r : removals) {
    // Locked for one removal at a time, so other books are not blocked for the whole sweep. A
    // top-level entry uses its own name, which for a book directory is the name its mutex goes by.
    std::lock_guard lock(
        cover_thumbnail_registry().book_mutex(r.book_dir.value_or(r.path.filename().string())));
    if (r.book_dir) {
      // Asked again under the lock, because a thumbnail may have been committed since the scan.
      // Without this the sweep could delete a file that has just become current.
      if (auto identity = registered_identity(root, *r.book_dir)) {
        const auto expected = expected_thumbnail_artifacts(root, *r.book_dir, *identity);
        // The directory was listed because it held nothing worth keeping. If an expected artifact
        // exists in it by now, the directory stays.
        if (r.path == root / *r.book_dir) {
          bool current = false;
          for (const fs::path& p : expected) current = current || thumbnail_artifact_exists(p);
          if (current) continue;
        } else if (expected.count(r.path)) {
          continue;
        }
      }
    }
    std::error_code st_ec;
    const fs::file_status st = fs::symlink_status(r.path, st_ec);
    if (st_ec) {
      if (vanished(st_ec)) continue;
      return fail("cannot inspect " + display_path(r.path));
    }
    if (st.type() == fs::file_type::directory) {
      // Measured before deletion so that the files inside can be counted: a stray directory with
      // one file adds 1 and an empty one adds 0. Anything that is not a directory, links included,
      // adds 1 below.
      const DirectoryUsage usage = BQ_TRY(measure_directory(r.path));
      fs::remove_all(r.path, st_ec);
      if (st_ec && !vanished(st_ec)) return fail("cannot remove " + display_path(r.path));
      removed += usage.files;
    } else {
      fs::remove(r.path, st_ec);
      if (st_ec && !vanished(st_ec)) return fail("cannot remove " + display_path(r.path));
      ++removed;
    }
  }
  return removed;
}

void run_cover_thumbnail_maintenance(
    const fs::path& cache_dir,
    const std::function<Result<std::vector<std::string>>()>& list_books) {
  (void)remove_legacy_cover_thumbnails(cache_dir);
  // A failed listing has to end the pass here. Treated as an empty list, it would make every book
  // directory look orphaned and empty the cache.
  auto books = list_books();
  if (!books) return;
  (void)sweep_cover_thumbnail_cache(cache_dir, *books);
}

}  // namespace bq::covers
