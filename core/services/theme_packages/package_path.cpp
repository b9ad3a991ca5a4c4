/*
 * Checks a package-relative path in two passes, first its characters and then its segments, and
 * gives the same error text whichever rule is broken.
 */
#include "core/services/theme_packages/package_path.h"

#include "core/utils/text.h"

namespace bq::theme_packages {

namespace {

bool is_unsafe_character(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == '\\' || c == '"' || c == ':' || c == '?' ||
         c == '#' || c == '%';
}

}  // namespace

Status check_theme_package_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return fail(std::string(kUnsafeThemePackagePath));
  for (size_t pos = 0; pos < path.size();) {
    // Works on code points, not bytes: "À" is C3 80, and its second byte alone would look like the
    // control character U+0080.
    const Utf8Unit unit = decode_utf8_at(path, pos);
    if (unit.valid && is_unsafe_character(unit.code_point)) {
      return fail(std::string(kUnsafeThemePackagePath));
    }
    pos += unit.length;
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // For "a/../b" the second segment is refused; "a/" fails on the empty segment after the last
    // slash.
    if (segment.empty() || segment.front() == '.') {
      return fail(std::string(kUnsafeThemePackagePath));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return {};
}

}  // namespace bq::theme_packages
