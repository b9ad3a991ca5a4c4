// The safety check of package-relative paths (stylesheets, assets, fonts and
// backgrounds named by a manifest).
#pragma once

#include <string_view>

#include "core/utils/error.h"

namespace bq::theme_packages {

inline constexpr std::string_view kUnsafeThemePackagePath = "unsafe theme package path";

// Fails with "unsafe theme package path" for an empty path, a leading slash,
// a backslash, '"', ':', '?', '#', '%', a control character (below U+0020 or
// U+007F to U+009F), an empty segment or a segment beginning with a full stop.
Status check_theme_package_path(std::string_view path);

}  // namespace bq::theme_packages
