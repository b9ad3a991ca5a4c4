// The start-up maintenance of theme files: stored background images no theme
// refers to any more, package background copies of packages that no longer
// declare them, superseded unpacked package versions and unlisted default
// cover images. It runs only in a process that finds no other process
// holding the theme asset session lock, taken through two lock files in
// `.reader-theme-assets-locks`.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

// An open lock file; closing it releases its lock.
class ThemeAssetLockFile {
 public:
  ThemeAssetLockFile() = default;
  explicit ThemeAssetLockFile(int fd) : fd_(fd) {}
  ThemeAssetLockFile(ThemeAssetLockFile&& other) noexcept : fd_(other.release()) {}
  ThemeAssetLockFile& operator=(ThemeAssetLockFile&& other) noexcept;
  ThemeAssetLockFile(const ThemeAssetLockFile&) = delete;
  ThemeAssetLockFile& operator=(const ThemeAssetLockFile&) = delete;
  ~ThemeAssetLockFile();

  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct ThemeAssetLocks {
  ThemeAssetLockFile gate;     // locked exclusively
  ThemeAssetLockFile session;  // not locked yet
};

Result<ThemeAssetLockFile> open_theme_asset_lock_file(const std::filesystem::path& lock_directory,
                                                      std::string_view name);
Result<ThemeAssetLocks> acquire_theme_asset_locks(const std::filesystem::path& app_directory);

// A process's first hold of the session, at its start: the gate locked and,
// when no other process holds the session, the session locked exclusively
// (`alone`). While alone, the start may remove what writes of an earlier
// run left, since no other process of the program is writing there; others
// that start meanwhile wait at the gate.
struct ThemeAssetSessionStart {
  ThemeAssetLocks locks;
  bool alone = false;
};

Result<ThemeAssetSessionStart> begin_theme_asset_session(
    const std::filesystem::path& app_directory);

// Cleans when the start is alone, then returns the session file holding a
// shared lock, to be kept until the process ends; the gate closes. Failures
// inside the cleaning phases are only written to standard error.
Result<ThemeAssetLockFile> maintain_theme_assets(
    ThemeAssetSessionStart start, db::Connection& conn, const std::filesystem::path& app_directory,
    const std::optional<std::string>& extra_references);

// Every JSON string inside the document (member names excluded).
Status collect_theme_references(std::string_view json_text, std::set<std::string>& referenced);

enum class ThemeAssetNameKind { kNotAsset, kStoredBackground, kPackageBackgroundCopy };
struct ThemeAssetName {
  ThemeAssetNameKind kind = ThemeAssetNameKind::kNotAsset;
  std::string package_id;  // for a package background copy
  std::string digest;      // for a package background copy
};
ThemeAssetName classify_theme_asset_name(std::string_view file_name);

}  // namespace bq::theme_packages
