// Reading a `.bqtheme` file into one checked, self-contained package. Nothing
// of a package is used before it has passed these checks: the archive's
// shape and limits, every member's name, kind and size, the manifest, the
// set of members against the declared ones, the stylesheet guard and every
// asset's digest and content type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/services/theme_packages/manifest.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

inline constexpr uint64_t kThemePackageMaxBytes = 268'435'456;
inline constexpr size_t kThemePackageMaxMembers = 128;

inline constexpr std::string_view kInvalidThemePackageMember = "invalid theme package member";
inline constexpr std::string_view kUndeclaredOrMissingFiles =
    "theme package contains undeclared or missing files";
inline constexpr std::string_view kThemeAssetTypeMismatch =
    "theme asset type does not match its content";

struct ReaderThemePackage {
  ReaderThemePackageManifest manifest;
  // Every member by its decoded name, `theme.json` included.
  std::map<std::string, std::string> files;
  // Lower-case hex SHA-256 of the whole package file.
  std::string content_hash;
};

// The bytes of the package file at `path` (a link is followed): a regular
// file of at most 256 MiB that does not change size while it is read.
Result<std::string> open_theme_package_file(const std::filesystem::path& path);

// Checks and unpacks a whole package held in memory.
Result<ReaderThemePackage> read_theme_package_zip(std::string_view bytes);

// Whether `bytes` begin as `media_type` requires; "theme asset type does not
// match its content" otherwise (also for a media type outside the accepted
// eight).
Status check_theme_asset_content(std::string_view media_type, std::string_view bytes);

// The `path` of every resource.
std::set<std::string> declared_resource_paths(const ReaderThemePackageManifest& manifest);
// "theme.json", the stylesheets and every resource path.
std::set<std::string> declared_package_members(const ReaderThemePackageManifest& manifest);

// The member's bytes as text; fails when they are not valid UTF-8. The member
// must be present.
Result<std::string> package_member_text(const std::map<std::string, std::string>& files,
                                        const std::string& path);

}  // namespace bq::theme_packages
