/*
 * Lets sessions that share an app directory agree on who may clean it, and does the cleaning. A
 * starting session takes the gate lock, then tries for the session lock exclusively; getting it
 * means no other session is running. Only then are unreferenced default covers, theme backgrounds
 * and outdated package cache directories removed. The session lock is then held as shared and
 * handed to the caller, who must keep it for as long as the session lasts. When the cleaners
 * cannot tell whether something is in use, they keep it.
 */
#include "core/services/theme_packages/theme_assets.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/setting_values.h"
#include "core/services/theme_packages/installed_package.h"
#include "core/services/theme_packages/manifest.h"
#include "core/services/theme_packages/package_archive.h"
#include "core/services/theme_packages/package_export.h"
#include "core/services/theme_packages/package_store.h"
#include "core/services/theme_packages/uuid_text.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockDirName = ".reader-theme-assets-locks";
constexpr std::string_view kAssetExtensions[] = {"img", "jpg", "png", "gif", "jpeg", "webp"};

Error system_error(std::string_view what, const fs::path& path, int err) {
  return Error::from_errno(err).context(std::string(what) + display_path(path));
}

// Returns 0 or an errno value. A signal restarts the wait, while EWOULDBLOCK from a non-blocking
// attempt goes back to the caller.
int flock_retrying(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// True for empty text, so callers check the length themselves.
bool is_hex(std::string_view text, bool lower_only) {
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (!lower_only && c >= 'A' && c <= 'F');
  });
}

// Doesn't follow symbolic links, so a link counts as neither a regular file nor a directory in the
// checks below. On failure errno is left for the caller to read.
bool lstat_of(const fs::path& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// Takes the whole listing first, so callers can delete entries without disturbing an open
// iterator. On failure the result may be partial, so `status` must be checked before it is used;
// on success `status` is not touched.
std::vector<std::pair<fs::path, struct stat>> list_directory(const fs::path& dir, Status& status) {
  std::vector<std::pair<fs::path, struct stat>> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    status = fail(Error::from_error_code(ec).context("cannot read " + display_path(dir)));
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (!lstat_of(it->path(), st)) {
      status = fail(system_error("cannot read ", it->path(), errno));
      return out;
    }
    out.emplace_back(it->path(), st);
  }
  // A failed increment ends the loop with `ec` set. Reporting it here keeps a cut-off listing from
  // passing for a complete one.
  if (ec) status = fail(Error::from_error_code(ec).context("cannot read " + display_path(dir)));
  return out;
}

Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(system_error("cannot remove ", path, errno));
  return {};
}

// Removes cover files whose digest the settings no longer list. An absent setting counts as an
// empty object, but a setting that fails to parse ends the pass before anything is deleted.
Status clean_default_covers(db::Connection& conn, const fs::path& app_directory) {
  auto row = BQ_TRY(db::read_setting_row(conn, db::kDefaultCoverSettingKey));
  const domain::DefaultCoverSettings settings =
      BQ_TRY(domain::parse_default_cover_preferences(row ? row->value : "{}"));
  std::set<std::string> listed;
  for (const auto& image : settings.images) listed.insert(image.sha256);
  const fs::path dir = app_directory / "DefaultCoverImages";
  struct stat st {};
  if (!lstat_of(dir, st) || !S_ISDIR(st.st_mode)) return {};
  Status listing;
  const auto entries = list_directory(dir, listing);
  BQ_CHECK(listing);
  for (const auto& [path, entry] : entries) {
    if (!S_ISREG(entry.st_mode)) continue;
    const std::string name = path.filename().string();
    // 64 digest characters plus at least one more, so both substr calls below stay in range. A
    // real name such as 64 hex digits and ".jpg" has 68.
    if (!is_valid_utf8(name) || name.size() < 65) continue;
    const std::string stem = name.substr(0, 64);
    const std::string ext = name.substr(64);
    if ((ext != ".jpg" && ext != ".name") || !is_hex(stem, true) || listed.count(stem)) continue;
    BQ_CHECK(remove_file(path));
    // The upload record belongs to the image, so removing a ".name" file leaves the table alone.
    if (ext == ".jpg") {
      auto stmt = BQ_TRY(conn.prepare("DELETE FROM default_cover_asset_uploads WHERE sha256 = ?1"));
      stmt.bind(1, stem);
      BQ_CHECK(stmt.run());
    }
  }
  return {};
}

// Gathers the names in use from `extra`, the global theme and every book's overrides before
// looking at the files. If any of these cannot be read or parsed, the pass ends with nothing
// deleted, since a missing reference would cost a background still in use.
Status clean_theme_assets(db::Connection& conn, const fs::path& app_directory,
                          const std::optional<std::string>& extra) {
  const fs::path dir = app_directory / kThemeAssetsDirName;
  struct stat st {};
  if (!lstat_of(dir, st)) {
    if (errno == ENOENT) return {};
    return fail(system_error("cannot read ", dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) return {};
  std::set<std::string> referenced;
  if (extra) BQ_CHECK(collect_theme_references(*extra, referenced));
  if (auto theme = BQ_TRY(db::read_setting_row(conn, "reader.theme.v1"))) {
    BQ_CHECK(collect_theme_references(theme->value, referenced));
  }
  {
    auto stmt = BQ_TRY(conn.prepare("SELECT overrides_json FROM book_reader_themes"));
    while (BQ_TRY(stmt.step())) {
      BQ_CHECK(collect_theme_references(BQ_TRY(stmt.text(0)), referenced));
    }
  }
  Status listing;
  const auto entries = list_directory(dir, listing);
  BQ_CHECK(listing);
  // Asset digests by package id, so a package with several background copies is read once. An
  // empty optional records that the digests could not be read.
  std::map<std::string, std::optional<std::set<std::string>>> digests_of;
  std::vector<fs::path> doomed;
  for (const auto& [path, entry] : entries) {
    const std::string name = path.filename().string();
    // References are compared with the full file name, including any "mobile-" prefix that the
    // classifier strips.
    if (!S_ISREG(entry.st_mode) || !is_valid_utf8(name) || referenced.count(name)) continue;
    const ThemeAssetName kind = classify_theme_asset_name(name);
    if (kind.kind == ThemeAssetNameKind::kStoredBackground) {
      doomed.push_back(path);
    } else if (kind.kind == ThemeAssetNameKind::kPackageBackgroundCopy) {
      auto found = digests_of.find(kind.package_id);
      if (found == digests_of.end()) {
        std::optional<std::set<std::string>> digests;
        if (auto installed = parse_theme_package_id(app_directory, kind.package_id)) {
          auto read = read_installed_package_asset_digests(*installed, kind.package_id);
          if (read) digests = std::move(*read);
        }
        found = digests_of.emplace(kind.package_id, std::move(digests)).first;
      }
      // A package's copy goes only if the installed package was read and no longer contains that
      // digest. With unreadable digests it stays.
      if (found->second && !found->second->count(kind.digest)) doomed.push_back(path);
    }
  }
  for (const fs::path& path : doomed) BQ_CHECK(remove_file(path));
  return {};
}

// Trims the cache, which has a directory per package id with one subdirectory per version, named
// by digest. A package that is no longer installed loses all its versions; an installed one keeps
// the version that matches its package file.
Status clean_package_cache(const fs::path& app_directory) {
  const fs::path cache = app_directory / kThemePackageCacheDirName;
  const fs::path store = app_directory / kThemePackagesDirName;
  struct stat st {};
  if (!lstat_of(cache, st)) {
    if (errno == ENOENT) return {};
    return fail(system_error("cannot read ", cache, errno));
  }
  if (!S_ISDIR(st.st_mode)) return {};
  // A missing store is accepted and means that no package is installed, so all recognised cached
  // versions go. A store that exists but is not a directory, a link for instance, ends the pass
  // instead.
  if (lstat_of(store, st)) {
    if (!S_ISDIR(st.st_mode)) return {};
  } else if (errno != ENOENT) {
    return fail(system_error("cannot read ", store, errno));
  }
  Status listing;
  const auto ids = list_directory(cache, listing);
  BQ_CHECK(listing);
  for (const auto& [id_dir, id_entry] : ids) {
    const std::string id = id_dir.filename().string();
    if (!S_ISDIR(id_entry.st_mode) || !is_valid_utf8(id) || !is_canonical_uuid_text(id)) continue;
    const auto children = list_directory(id_dir, listing);
    BQ_CHECK(listing);
    std::vector<fs::path> versions;
    for (const auto& [child, child_entry] : children) {
      if (!S_ISDIR(child_entry.st_mode)) continue;
      const std::string name = child.filename().string();
      // Two kinds of name are recognised: 64 lowercase hex digits for a version, and a dot with a
      // 36-character UUID, 37 in all, which is removed whether or not the package is installed.
      // Other directories are left.
      if (name.size() == 64 && is_hex(name, true)) {
        versions.push_back(child);
      } else if (name.size() == 37 && name[0] == '.' && is_canonical_uuid_text(name.substr(1))) {
        std::error_code ec;
        fs::remove_all(child, ec);
        if (ec)
          return fail(Error::from_error_code(ec).context("cannot remove " + display_path(child)));
      }
    }
    const fs::path installed = store / (id + ".bqtheme");
    // Without `keep`, removes every version; with it, all but the directory of that name.
    auto remove_versions = [&](const std::optional<std::string>& keep) -> Status {
      for (const fs::path& version : versions) {
        if (keep && version.filename() == *keep) continue;
        std::error_code ec;
        fs::remove_all(version, ec);
        if (ec) {
          return fail(Error::from_error_code(ec).context("cannot remove " + display_path(version)));
        }
      }
      return {};
    };
    struct stat file {};
    if (!lstat_of(installed, file)) {
      // Only a definite "not there" counts as uninstalled; after any other error the cache is left
      // as it is.
      if (errno != ENOENT) continue;
      BQ_CHECK(remove_versions(std::nullopt));
      std::error_code ignored;
      // Not recursive, so the directory goes only if it is empty; unrecognised content keeps it,
      // and that error is ignored.
      fs::remove(id_dir, ignored);
      continue;
    }
    // With fewer than two versions there is nothing to choose between, which also saves hashing
    // the package file.
    if (versions.size() < 2 || !S_ISREG(file.st_mode) ||
        static_cast<uint64_t>(file.st_size) > kThemePackageMaxBytes) {
      continue;
    }
    const std::string digest = BQ_TRY(sha256_file(installed));
    const bool present = std::any_of(versions.begin(), versions.end(),
                                     [&](const fs::path& v) { return v.filename() == digest; });
    // If no cached version matches the installed file, none is removed.
    if (present) BQ_CHECK(remove_versions(digest));
  }
  return {};
}

// Failures are logged and go no further, so one failed pass stops neither the next one nor the
// start of the session.
void report(std::string_view phase, const Status& status) {
  if (!status) log::warn("{}{}", phase, status.error().display());
}

}  // namespace

// Closes its own descriptor before taking over the other's. Without the self-assignment check it
// would close the very descriptor it is meant to keep.
ThemeAssetLockFile& ThemeAssetLockFile::operator=(ThemeAssetLockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// Closing the descriptor also gives up the flock held through it.
ThemeAssetLockFile::~ThemeAssetLockFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ThemeAssetLockFile> open_theme_asset_lock_file(const fs::path& lock_directory,
                                                      std::string_view name) {
  const fs::path path = lock_directory / std::string(name);
  struct stat st {};
  if (lstat_of(path, st)) {
    if (!S_ISREG(st.st_mode)) return fail("invalid theme asset lock file");
  } else if (errno != ENOENT) {
    return fail(system_error("cannot read ", path, errno));
  }
  // O_NOFOLLOW covers a link put there after the check above; it shows up as ELOOP and gets the
  // same message. O_CLOEXEC keeps a program started from here from inheriting the descriptor and
  // with it the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (errno == ELOOP) return fail("invalid theme asset lock file");
    return fail(system_error("open file ", path, errno));
  }
  return ThemeAssetLockFile(fd);
}

// Waits until no other starter holds the gate. The session file is only opened here; locking it is
// left to the caller.
Result<ThemeAssetLocks> acquire_theme_asset_locks(const fs::path& app_directory) {
  const fs::path dir = app_directory / kLockDirName;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::from_error_code(ec).context("cannot create " + display_path(dir)));
  struct stat st {};
  if (!lstat_of(dir, st)) return fail(system_error("cannot read ", dir, errno));
  if (!S_ISDIR(st.st_mode)) return fail("theme asset lock directory is not a real directory");
  ThemeAssetLocks locks;
  locks.gate = BQ_TRY(open_theme_asset_lock_file(dir, "gate"));
  if (const int err = flock_retrying(locks.gate.fd(), LOCK_EX); err != 0) {
    return fail(Error::from_errno(err).context("lock theme asset gate"));
  }
  locks.session = BQ_TRY(open_theme_asset_lock_file(dir, "session"));
  return locks;
}

Result<ThemeAssetSessionStart> begin_theme_asset_session(const fs::path& app_directory) {
  ThemeAssetSessionStart start{BQ_TRY(acquire_theme_asset_locks(app_directory))};
  // Running sessions hold this lock as shared, so an exclusive attempt fails with EWOULDBLOCK
  // while one exists. That is an answer, not an error: it sets `alone` to false.
  const int attempt = flock_retrying(start.locks.session.fd(), LOCK_EX | LOCK_NB);
  if (attempt != 0 && attempt != EWOULDBLOCK) {
    return fail(Error::from_errno(attempt).context("lock theme asset session"));
  }
  start.alone = attempt == 0;
  return start;
}

Result<ThemeAssetLockFile> maintain_theme_assets(ThemeAssetSessionStart start, db::Connection& conn,
                                                 const fs::path& app_directory,
                                                 const std::optional<std::string>& extra) {
  ThemeAssetLocks& locks = start.locks;
  if (start.alone) {
    report("Default cover asset maintenance skipped: ", clean_default_covers(conn, app_directory));
    report("Reader theme asset maintenance skipped: ",
           clean_theme_assets(conn, app_directory, extra));
    report("Reader theme package cache maintenance skipped: ", clean_package_cache(app_directory));
  }
  // Locking the same descriptor again turns an exclusive lock into a shared one. The gate in
  // `start` is still held, so no other starter can try for the exclusive lock during the change;
  // it is released when `start` is destroyed.
  if (const int err = flock_retrying(locks.session.fd(), LOCK_SH); err != 0) {
    return fail(Error::from_errno(err).context("lock theme asset session"));
  }
  return std::move(locks.session);
}

// Collects every string value at any depth but no object keys: {"a":{"b":["x.png"]}} yields
// "x.png". Strings that are not file names get in too, which can only cause more files to be kept.
// The explicit stack avoids recursion on deeply nested input.
Status collect_theme_references(std::string_view json_text, std::set<std::string>& referenced) {
  nlohmann::json document = nlohmann::json::parse(json_text, nullptr, false);
  if (document.is_discarded()) return fail("theme references are not valid JSON");
  if (!document.is_object()) return fail("theme references must be a JSON object");
  std::vector<const nlohmann::json*> pending{&document};
  while (!pending.empty()) {
    const nlohmann::json* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      referenced.insert(value->get<std::string>());
    } else if (value->is_structured()) {
      for (const auto& child : *value) pending.push_back(&child);
    }
  }
  return {};
}

// Sorts a name by its stem: a 36-character UUID is a stored background, and a UUID, a hyphen and
// 64 hex digits, 101 characters in all, is a copy from a package. Anything else gives the default
// result, which the cleaner leaves alone. Extensions must match exactly, so "JPG" is not accepted.
ThemeAssetName classify_theme_asset_name(std::string_view name) {
  if (name.starts_with("mobile-")) name.remove_prefix(7);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view ext = name.substr(dot + 1);
  const std::string_view stem = name.substr(0, dot);
  if (std::find(std::begin(kAssetExtensions), std::end(kAssetExtensions), ext) ==
      std::end(kAssetExtensions)) {
    return {};
  }
  if (stem.size() == 36 && is_canonical_uuid_text(stem)) {
    return {ThemeAssetNameKind::kStoredBackground, {}, {}};
  }
  if (stem.size() == 36 + 1 + 64 && stem[36] == '-' && is_canonical_uuid_text(stem.substr(0, 36)) &&
      is_hex(stem.substr(37), false)) {
    return {ThemeAssetNameKind::kPackageBackgroundCopy, std::string(stem.substr(0, 36)),
            std::string(stem.substr(37))};
  }
  return {};
}

}  // namespace bq::theme_packages
