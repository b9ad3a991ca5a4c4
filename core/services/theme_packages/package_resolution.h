// What the reader needs to show a theme that names an installed package: the
// loaded package and the effective theme, the theme's own values with the
// package's presentation applied and its background images placed in
// ReaderThemeAssets.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/domain/reader_theme.h"
#include "core/services/theme_packages/package_store.h"

namespace bq::theme_packages {

struct ReaderThemePackageResolution {
  ReaderThemePackageRuntime runtime;
  domain::ReaderTheme effective_theme;
  std::string asset_directory;
};

struct ResolvedReaderThemePackage {
  std::optional<std::string> package_id;
  // Why a named package could not be used.
  std::optional<std::string> warning;
  std::optional<ReaderThemePackageResolution> resolution;
};

// Never fails: a package that cannot be used gives a warning.
ResolvedReaderThemePackage resolve_reader_theme_package(const std::filesystem::path& app_directory,
                                                        const domain::ReaderTheme& theme);

// The same, writing a warning to standard error.
std::optional<ReaderThemePackageResolution> resolve_reader_theme_package_logged(
    const std::filesystem::path& app_directory, const domain::ReaderTheme& theme);

}  // namespace bq::theme_packages
