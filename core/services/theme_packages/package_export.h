// Exporting the reader theme in use as a `.bqtheme` file: a verified copy of
// its installed package, or a new package built from the theme's own visual
// values and background images.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/domain/reader_theme.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

inline constexpr std::string_view kThemeAssetsDirName = "ReaderThemeAssets";

// The file `filename` in ReaderThemeAssets; "invalid theme background
// filename" for a name with "/", "\" or "..".
Result<std::filesystem::path> theme_background_path(const std::filesystem::path& app_directory,
                                                    std::string_view filename);

// Copies the installed package `id` to `destination` through a staging file
// beside it, after reading it back as a package.
Status export_installed_theme_package(const std::filesystem::path& app_directory,
                                      std::string_view id,
                                      const std::filesystem::path& destination);

// Writes `theme` as a package at `destination`, replacing what is there.
Status export_theme_package_file(const std::filesystem::path& app_directory,
                                 const domain::ReaderTheme& theme,
                                 const std::filesystem::path& destination);

}  // namespace bq::theme_packages
