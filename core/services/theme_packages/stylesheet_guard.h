// The guard every stylesheet of a theme package passes before the package is
// accepted: a package may restyle text but must not take the reader apart,
// use the reader's own variables or load anything from outside the package.
// It only accepts or refuses; the text is never rewritten.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::theme_packages {

inline constexpr size_t kThemeCssMaxBytes = 1'048'576;
inline constexpr int kThemeCssMaxNesting = 75;

inline constexpr std::string_view kThemeCssTooLarge = "theme CSS exceeds 1 MiB";
inline constexpr std::string_view kReaderVariablesProtected =
    "reader-owned CSS variables cannot be changed";
inline constexpr std::string_view kCssImportRefused = "CSS @import is not allowed";
inline constexpr std::string_view kCssGeometryRefused =
    "theme CSS cannot control reader geometry or progression";
inline constexpr std::string_view kUnquotedThemeUrl =
    "theme URLs must use quoted package asset paths";
inline constexpr std::string_view kBadThemeCssString = "invalid theme CSS string";
inline constexpr std::string_view kInvalidThemeAssetUrl = "invalid theme asset URL";
inline constexpr std::string_view kUndeclaredThemeAsset = "undeclared theme CSS asset: ";
inline constexpr std::string_view kInexactThemeAssetUrl =
    R"(theme asset URLs must use exact url("assets/path") syntax)";
inline constexpr std::string_view kThemeCssTooDeep = "invalid or protected theme CSS";

// Accepts the stylesheet or names the first problem. Resources may only be
// named as url("path") with a path among `declared_paths`; a string that
// names a URL scheme, and a string given directly to image-set(), image(),
// cross-fade() or src(), are refused wherever they stand.
Status validate_theme_stylesheet(std::string_view css, const std::set<std::string>& declared_paths);

}  // namespace bq::theme_packages
