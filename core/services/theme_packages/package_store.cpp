/*
 * Keeps installed packages on disk and in memory. Installing parses the source, unpacks it into
 * the cache directory, then puts the original bytes into the store through a staged file and a
 * rename. Loading turns a store file into manifest, style text and unpacked directory, and keeps
 * the outcome in a process-wide map keyed by path. A map entry is used while the size and
 * modification time of the file still match, and code that writes or removes a store file should
 * also invalidate it. The map has its own mutex, separate from the theme package lock that
 * installs need.
 */
#include "core/services/theme_packages/package_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>

#include "core/domain/theme_steps.h"
#include "core/services/theme_packages/package_files.h"
#include "core/utils/env.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "core/utils/poisoned_mutex.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

namespace {

constexpr int kStagingAttempts = 65'536;

using RuntimeCache = std::map<fs::path, ReaderThemePackageRuntime>;

PoisonedMutex<RuntimeCache>& runtime_cache() {
  static PoisonedMutex<RuntimeCache> cache;
  return cache;
}

// The text after the last "." of the file name, when that "." is not its
// first character; none for a name that is not valid UTF-8.
std::optional<std::string> name_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // "a.b.bqtheme" gives "bqtheme" and ".bqtheme" gives none. ".." needs its own test, as its last
  // dot is at index 1.
  if (dot == std::string::npos || dot == 0 || name == ".." || !is_valid_utf8(name)) {
    return std::nullopt;
  }
  return name.substr(dot + 1);
}

std::optional<std::string> name_stem(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!is_valid_utf8(name)) return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

Error file_error(std::string_view what, const fs::path& path, int err) {
  return Error::from_errno(err).context(std::string(what) + display_path(path));
}

std::optional<std::pair<int64_t, int64_t>> modification_time(const struct stat& st) {
  return std::pair<int64_t, int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool is_existing_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

ReaderThemePackageSummary summarize_theme_package(const ReaderThemePackage& package) {
  return {package.manifest.id, package.manifest.name, package.manifest.author,
          package.manifest.description, package.content_hash};
}

Result<fs::path> materialize_theme_package_cache(const fs::path& app_directory,
                                                 const ReaderThemePackage& package) {
  const fs::path id_dir = app_directory / kThemePackageCacheDirName / package.manifest.id;
  const fs::path target = id_dir / package.content_hash;
  // The content hash is part of the path, so a directory found here is taken as holding the same
  // content and is not compared.
  if (is_existing_directory(target)) return target;
  std::error_code ec;
  fs::create_directories(id_dir, ec);
  if (ec) return fail(Error::from_error_code(ec).context("cannot create " + display_path(id_dir)));
  // In the same parent as the target, so the rename stays within one directory. A reader looking
  // for the hash name sees no directory or a full one.
  const fs::path staging = id_dir / ("." + new_uuid_string());
  auto fill = [&]() -> Status {
    if (!fs::create_directory(staging, ec) || ec) {
      return fail(Error::from_error_code(ec).context("cannot create " + display_path(staging)));
    }
    for (const auto& [name, bytes] : package.files) {
      const fs::path file = staging / name;
      if (file.has_parent_path() && file.parent_path() != staging) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
          return fail(Error::from_error_code(ec).context("cannot create " +
                                                         display_path(file.parent_path())));
        }
      }
      BQ_CHECK(write_package_file(file, bytes));
    }
    if (auto moved = Env::default_env().rename_file(staging, target); !moved) {
      return fail(file_error("cannot rename ", staging, moved.error().sys_errno));
    }
    return {};
  };
  // One place removes the staging directory for a failure at any step of fill, and a problem with
  // the removal does not hide the first error.
  if (auto filled = fill(); !filled) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return fail(std::move(filled).error());
  }
  return target;
}

Result<std::vector<ReaderThemePackageSummary>> list_installed_theme_packages(
    const fs::path& app_directory) {
  const fs::path store = app_directory / kThemePackagesDirName;
  std::error_code ec;
  (void)fs::status(store, ec);
  // A store that does not exist yet is an empty list and not an error.
  if (ec) return std::vector<ReaderThemePackageSummary>{};
  fs::directory_iterator it(store, ec);
  if (ec) return fail(Error::from_error_code(ec).context("cannot read " + display_path(store)));
  std::vector<ReaderThemePackageSummary> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error::from_error_code(ec).context("cannot read " + display_path(store)));
    const fs::path path = it->path();
    // Case matters here: "X.BQTHEME" is passed over without a log line, though it can be imported,
    // since an install names the stored file from the id.
    if (name_extension(path) != std::optional<std::string>("bqtheme")) continue;
    auto package = open_theme_package_file(path).and_then(
        [](const std::string& bytes) { return read_theme_package_zip(bytes); });
    if (!package) {
      log::warn("skipping invalid theme package {}: {}", path.string(), package.error().display());
      continue;
    }
    if (name_stem(path) != std::optional<std::string>(package->manifest.id)) {
      log::warn("theme package filename does not match its id: {}", path.string());
      continue;
    }
    out.push_back(summarize_theme_package(*package));
  }
  // An increment that fails also ends the iteration, so the check inside the loop would miss that
  // error.
  if (ec) return fail(Error::from_error_code(ec).context("cannot read " + display_path(store)));
  std::vector<std::pair<std::string, ReaderThemePackageSummary>> keyed;
  keyed.reserve(out.size());
  // The lower-cased key is computed once for each summary and not again in every comparison;
  // std::move is just a cast here, so the name is still whole when the key is made.
  for (auto& summary : out) keyed.emplace_back(unicode_lowercase(summary.name), std::move(summary));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.id < b.second.id;
  });
  out.clear();
  for (auto& [key, summary] : keyed) out.push_back(std::move(summary));
  return out;
}

Result<ReaderThemePackageSummary> install_theme_package_file(const fs::path& app_directory,
                                                             const fs::path& source) {
  const auto extension = name_extension(source);
  if (!extension || ascii_lower(*extension) != "bqtheme") {
    return fail("theme package must have a .bqtheme extension");
  }
  // Held until this function returns, over the whole install. install_theme_package does not take
  // it, so a caller that has it already calls that one directly.
  auto lock = BQ_TRY(
      domain::theme_package_lock().lock_or_fail(std::string(domain::kThemePackageLockFailed)));
  return install_theme_package(app_directory, source);
}

Result<ReaderThemePackageSummary> install_theme_package(const fs::path& app_directory,
                                                        const fs::path& source) {
  const std::string bytes = BQ_TRY(open_theme_package_file(source));
  const ReaderThemePackage package = BQ_TRY(read_theme_package_zip(bytes));
  // Comes before the store is touched, so a package that cannot be unpacked is not installed, and
  // a reinstall of the same content still restores a deleted cache directory.
  BQ_TRY(materialize_theme_package_cache(app_directory, package));
  ReaderThemePackageSummary summary = summarize_theme_package(package);
  const fs::path installed = BQ_TRY(parse_theme_package_id(app_directory, package.manifest.id));

  std::error_code ec;
  if (fs::is_regular_file(installed, ec)) {
    const std::string digest = BQ_TRY(sha256_file(installed));
    if (digest == package.content_hash) return summary;
  }
  const fs::path store = installed.parent_path();
  fs::create_directories(store, ec);
  if (ec) return fail(Error::from_error_code(ec).context("cannot create " + display_path(store)));

  fs::path staging;
  int fd = -1;
  for (int attempt = 0; attempt < kStagingAttempts && fd < 0; ++attempt) {
    // The dot at the front is the name's only one, so name_extension finds no suffix and a listing
    // skips staged files.
    staging = store / (".tmp" + random_alphanumerics(6));
    fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes open fail with EEXIST on a taken name, and the loop draws another; a different
    // error ends the install at once.
    if (fd < 0 && errno != EEXIST) return fail(file_error("cannot create ", staging, errno));
  }
  if (fd < 0) return fail("too many temporary files exist");
  int err = write_all_fd(
      fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // On the disk before the rename puts it in place: a power cut after the
  // install must not leave an installed package of no bytes.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  // After a failed write the rename is not tried, so the package installed before stays in place.
  Status moved = err != 0 ? Status() : replace_file_atomically(staging, installed);
  if (err != 0 || !moved) {
    const int failure = err != 0 ? err : moved.error().sys_errno;
    ::unlink(staging.c_str());
    return fail(file_error(err != 0 ? "cannot write " : "cannot rename ", staging, failure));
  }
  // The cached load is matched by size and time, so a new file that agreed in both would otherwise
  // go unnoticed.
  invalidate_theme_package_runtime(installed);
  return summary;
}

Result<ReaderThemePackageRuntime> load_installed_theme_package(const fs::path& app_directory,
                                                               const fs::path& package_path) {
  struct stat st {};
  if (::stat(package_path.c_str(), &st) != 0) {
    return fail(file_error("cannot read ", package_path, errno));
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kThemePackageMaxBytes) {
    return fail("invalid installed theme package");
  }
  // Taken before the file is read: if it is replaced in between, the entry carries the old stamp,
  // and the next load finds a mismatch and reads again.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const auto modified = modification_time(st);
  {
    auto cache = BQ_TRY(runtime_cache().lock_or_fail(std::string(kThemePackageCacheLockFailed)));
    auto hit = cache->find(package_path);
    // The directory is tested too, so a deleted one leads to a full load, which lays the files out
    // again.
    if (hit != cache->end() && hit->second.file_size == size && hit->second.modified == modified &&
        is_existing_directory(hit->second.asset_directory)) {
      return hit->second;
    }
  }
  const std::string bytes = BQ_TRY(open_theme_package_file(package_path));
  ReaderThemePackage package = BQ_TRY(read_theme_package_zip(bytes));
  if (name_stem(package_path) != std::optional<std::string>(package.manifest.id)) {
    return fail("installed theme package id mismatch");
  }
  ReaderThemePackageRuntime runtime;
  runtime.asset_directory = BQ_TRY(materialize_theme_package_cache(app_directory, package));
  runtime.info = summarize_theme_package(package);
  // A reference into package.manifest, so the styles have to be read before the manifest is moved
  // out below.
  const ReaderThemePackageStyles& styles = package.manifest.styles;
  runtime.common_css = BQ_TRY(package_member_text(package.files, styles.common));
  if (styles.light) runtime.light_css = BQ_TRY(package_member_text(package.files, *styles.light));
  if (styles.dark) runtime.dark_css = BQ_TRY(package_member_text(package.files, *styles.dark));
  runtime.manifest = std::move(package.manifest);
  runtime.file_size = size;
  runtime.modified = modified;

  // Locked a second time, because the first lock was released before the reading and unpacking and
  // does not hold up other loads meanwhile.
  auto cache = BQ_TRY(runtime_cache().lock_or_fail(std::string(kThemePackageCacheLockFailed)));
  // At 8 entries a new path pushes out the first path in sort order, not the oldest load;
  // reloading a path already present pushes out none.
  if (!cache->count(package_path) && cache->size() >= kThemePackageRuntimeCacheSize) {
    cache->erase(cache->begin());
  }
  (*cache)[package_path] = runtime;
  return runtime;
}

void invalidate_theme_package_runtime(const fs::path& package_path) {
  auto cache = runtime_cache().lock();
  if (cache.poisoned()) return;
  cache->erase(package_path);
}

// The unpacked directories on disk stay, so the next load parses the file again but can find its
// assets in place.
void clear_theme_package_runtime_cache() {
  auto cache = runtime_cache().lock();
  if (cache.poisoned()) return;
  cache->clear();
}

}  // namespace bq::theme_packages
