// One data export at a time, and what interrupted exports leave behind: the
// exclusive, non-waiting export lock in the data directory's tmp, the
// listing of leftover snapshots (tmp) and temporary archives (beside a
// target), and the clean-up that start-up and the cache clearing run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/theme_packages/theme_assets.h"
#include "core/utils/error.h"

namespace bq::data_export {

inline constexpr std::string_view kExportLockFileName = "brindlequay-export.lock";
inline constexpr std::string_view kExportRunningMessage = "a data export is already running";

// An open file holding a lock; closing it releases the lock.
using HeldLock = theme_packages::ThemeAssetLockFile;

// Creates tmp when missing and takes the exclusive lock of its lock file
// without waiting; a held lock fails with "a data export is already running".
Result<HeldLock> acquire_data_export_lock(const std::filesystem::path& data_dir);

// The shared lock of the reader theme asset session, taken through the
// exclusive gate (both waiting), which keeps the theme asset maintenance from
// removing files while an export or a restore reads or writes them.
Result<HeldLock> acquire_theme_asset_session_lock(const std::filesystem::path& data_dir);

// "Brindlequay-export-N.zip", or "Brindlequay-N.zip", N a signed 64-bit
// decimal; byte-wise and case-sensitive.
bool is_export_archive_name(std::string_view name);

struct StaleExportFile {
  std::filesystem::path directory;
  std::string name;

  std::filesystem::path path() const { return directory / name; }
};

// Snapshots of interrupted exports (with SQLite's side files) in tmp, then,
// when a target directory is given, temporary archives and copies there.
// Missing directories are skipped; other listing failures fail the call.
Result<std::vector<StaleExportFile>> list_stale_export_files(
    const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& target_dir,
    const std::optional<std::string>& keep_name);

// One cleared area of the cache-clearing reply.
struct CleanupCategory {
  std::string kind;
  std::optional<std::string> error;
  uint64_t removed_files = 0;
  uint64_t removed_dirs = 0;
  uint64_t removed_bytes = 0;
};

// Removes the leftover snapshots in tmp and the workspaces that killed saves
// left beside their destinations, under the export lock; never fails: a
// failure (a running export included) is the category's error.
CleanupCategory cleanup_data_export_staging(const std::filesystem::path& data_dir);

}  // namespace bq::data_export
