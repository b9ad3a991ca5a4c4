// Which local files the asset protocol may serve: glob patterns over absolute
// paths, with "$APPDATA" standing for the application data directory.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace bq::app::shell {

// The allowed patterns of the program, in order.
const std::vector<std::string>& default_asset_scope_patterns();

// Matches `path` (absolute, "/"-separated) against `pattern`. "*" and "?"
// match within one component, "**" as a whole component matches any number
// of components; no wildcard matches a component that begins with ".".
bool glob_path_matches(std::string_view pattern, std::string_view path);

class AssetScope {
 public:
  // `patterns` with "$APPDATA" replaced by `app_data_dir`.
  AssetScope(const std::filesystem::path& app_data_dir, const std::vector<std::string>& patterns);

  // Allows `dir` and everything below it.
  void allow_directory(const std::filesystem::path& dir);

  // True when the lexically normal absolute `path` matches an allowed pattern.
  bool is_allowed(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> patterns_;
};

}  // namespace bq::app::shell
