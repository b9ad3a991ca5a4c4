// Installed theme packages (ReaderThemePackages/{id}.bqtheme), their unpacked
// copies in ReaderThemePackageCache/{id}/{content hash} for the web view, the
// summary by which a package is shown, and loading one installed package
// through a small process-wide cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/services/theme_packages/manifest.h"
#include "core/services/theme_packages/package_archive.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

inline constexpr std::string_view kThemePackageCacheDirName = "ReaderThemePackageCache";
inline constexpr std::string_view kThemePackageCacheLockFailed = "theme package cache lock failed";
inline constexpr size_t kThemePackageRuntimeCacheSize = 8;

struct ReaderThemePackageSummary {
  std::string id;
  std::string name;
  std::optional<std::string> author;
  std::optional<std::string> description;
  std::string content_hash;
};

BQ_JSON_STRICT_OBJECT_RECORD(ReaderThemePackageSummary, "ReaderThemePackageSummary",
                             field("id", &ReaderThemePackageSummary::id),
                             field("name", &ReaderThemePackageSummary::name),
                             field("author", &ReaderThemePackageSummary::author, null_when_absent),
                             field("description", &ReaderThemePackageSummary::description,
                                   null_when_absent),
                             field("contentHash", &ReaderThemePackageSummary::content_hash))

struct ReaderThemePackageRuntime {
  ReaderThemePackageSummary info;
  ReaderThemePackageManifest manifest;
  std::string common_css;
  std::optional<std::string> light_css;
  std::optional<std::string> dark_css;
  std::filesystem::path asset_directory;
  uint64_t file_size = 0;
  std::optional<std::pair<int64_t, int64_t>> modified;
};

ReaderThemePackageSummary summarize_theme_package(const ReaderThemePackage& package);

// The package laid out as files in ReaderThemePackageCache/{id}/{content hash};
// an existing directory of that name is returned untouched. The directory is
// filled under a hidden name and moved into place by one rename.
Result<std::filesystem::path> materialize_theme_package_cache(
    const std::filesystem::path& app_directory, const ReaderThemePackage& package);

// Every readable package of the store, by lower-cased name, then id.
// Unreadable files and files whose name is not their id are skipped with a
// line on standard error.
Result<std::vector<ReaderThemePackageSummary>> list_installed_theme_packages(
    const std::filesystem::path& app_directory);

// The import: checks the extension, then installs under the theme package lock.
Result<ReaderThemePackageSummary> install_theme_package_file(
    const std::filesystem::path& app_directory, const std::filesystem::path& source);

// Installs the package file at `source`; the caller holds the theme package
// lock. The same content already installed is left as it is.
Result<ReaderThemePackageSummary> install_theme_package(const std::filesystem::path& app_directory,
                                                        const std::filesystem::path& source);

// A copy of the loaded installed package at `package_path` (built by
// parse_theme_package_id), read again only when the file or its cache
// directory changed.
Result<ReaderThemePackageRuntime> load_installed_theme_package(
    const std::filesystem::path& app_directory, const std::filesystem::path& package_path);

// Drops the cached load of `package_path`, after that file was written or
// removed.
void invalidate_theme_package_runtime(const std::filesystem::path& package_path);

// Drops every cached load, for a run that must start from an empty cache.
void clear_theme_package_runtime_cache();

}  // namespace bq::theme_packages
