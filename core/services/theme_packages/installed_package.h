// Reads of installed packages (ReaderThemePackages/{id}.bqtheme): the asset
// digests the start-up maintenance keeps, and the manifests a batch theme
// session applies.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/theme_packages/manifest.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

// The validated manifest of the package file at `path`, which must be a
// regular file (a symbolic link is not); `theme.json` is read through a
// limit of 128 KiB.
Result<ReaderThemePackageManifest> read_package_file_manifest(const std::filesystem::path& path);

// The `sha256` values of the package's resources; empty when the file does
// not exist. Fails with "theme package identity mismatch" when the manifest
// names another id.
Result<std::set<std::string>> read_installed_package_asset_digests(
    const std::filesystem::path& path, std::string_view expected_id);

struct InstalledThemePackage {
  std::string id;
  ReaderThemePackageManifest manifest;
};

// The record of the installed package `id`: "installed theme package id
// mismatch" when it names another id, "invalid installed theme package"
// (with the reason as cause) when it cannot be read.
Result<InstalledThemePackage> read_installed_theme_package(
    const std::filesystem::path& app_directory, std::string_view id);

// The installed packages of a batch theme session's ids, in ascending id
// order; ids that are not canonical UUIDs and packages that cannot be read
// are left out.
std::vector<InstalledThemePackage> installed_theme_packages_of_session(
    const std::filesystem::path& app_directory, const std::set<std::string>& package_ids);

}  // namespace bq::theme_packages
