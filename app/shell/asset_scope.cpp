/*
 * Decides whether a path may be served by matching it, component by component, against a list of
 * absolute glob patterns. AssetScope expands the patterns once when built and can gain directories
 * later; is_allowed walks the list under the same mutex that guards additions. One matching
 * pattern is enough and none can deny, so their order does not change the answer.
 */
#include "app/shell/asset_scope.h"

namespace bq::app::shell {

namespace {

// Empty components are dropped: "/a//b/" gives "a" and "b". The parts are views into `path`, which
// must outlive them.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

bool has_wildcard(std::string_view part) {
  return part.find_first_of("*?") != std::string_view::npos;
}

// One component against one pattern component ("*" and "?").
bool component_matches(std::string_view pattern, std::string_view name) {
  // A leading dot must be written out in a pattern with wildcards: "*" refuses ".git", while ".*"
  // accepts it.
  if (!name.empty() && name[0] == '.' && has_wildcard(pattern) &&
      (pattern.empty() || pattern[0] != '.')) {
    return false;
  }
  // `star` remembers the last "*" and `mark` where its match ends; on a mismatch the star takes
  // one more character and matching resumes behind it. With "*.epub" and "a.b.epub", the first dot
  // fails at "b", so the star grows to "a.b".
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Matches the components from `pi` and `ni` onwards; both lists must be used up together.
bool parts_match(const std::vector<std::string_view>& pattern, size_t pi,
                 const std::vector<std::string_view>& path, size_t ni) {
  if (pi == pattern.size()) return ni == path.size();
  if (pattern[pi] == "**") {
    // "**" at the end needs at least one component: the directory itself is
    // not a file below it.
    for (size_t k = ni; k <= path.size(); ++k) {
      // "**" has taken the components from `ni` up to `k`. Once one begins with a dot, each longer
      // try would contain it too, so the search ends.
      if (k > ni && path[k - 1][0] == '.') return false;
      if (pi + 1 == pattern.size() ? (k == path.size() && k > ni)
                                   : parts_match(pattern, pi + 1, path, k)) {
        return true;
      }
    }
    return false;
  }
  if (ni == path.size() || !component_matches(pattern[pi], path[ni])) return false;
  return parts_match(pattern, pi + 1, path, ni + 1);
}

}  // namespace

const std::vector<std::string>& default_asset_scope_patterns() {
  static const std::vector<std::string> patterns = {
      "$APPDATA/src/*",
      "$APPDATA/src/**",
      "$APPDATA/src/incoming/*",
      "$APPDATA/src/incoming/**",
      "$APPDATA/reader-cache/*",
      "$APPDATA/reader-cache/**",
      "$APPDATA/cloud-cache/*",
      "$APPDATA/cloud-cache/**",
      "$APPDATA/cache/tts/*",
      "$APPDATA/cache/tts/**",
      "$APPDATA/ReaderThemeAssets/*",
      "$APPDATA/ReaderThemeAssets/**",
      "$APPDATA/ReaderThemePackageCache/*",
      "$APPDATA/ReaderThemePackageCache/**",
  };
  return patterns;
}

bool glob_path_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || pattern[0] != '/' || path.empty() || path[0] != '/') return false;
  return parts_match(split_components(pattern), 0, split_components(path), 0);
}

AssetScope::AssetScope(const std::filesystem::path& app_data_dir,
                       const std::vector<std::string>& patterns) {
  const std::string root = app_data_dir.lexically_normal().string();
  for (const std::string& pattern : patterns) {
    std::string expanded = pattern;
    if (expanded.rfind("$APPDATA", 0) == 0) expanded.replace(0, 8, root);
    patterns_.push_back(std::move(expanded));
  }
}

void AssetScope::allow_directory(const std::filesystem::path& dir) {
  std::string root = dir.lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::lock_guard lock(mutex_);
  patterns_.push_back(root + "/**");
}

bool AssetScope::is_allowed(const std::filesystem::path& path) const {
  const std::string text = path.string();
  // The text must already be in normal form: "/a//b" is refused, although splitting would read it
  // as "/a/b".
  if (!path.is_absolute() || path.lexically_normal().string() != text) return false;
  std::lock_guard lock(mutex_);
  for (const std::string& pattern : patterns_) {
    if (glob_path_matches(pattern, text)) return true;
  }
  return false;
}

}  // namespace bq::app::shell
