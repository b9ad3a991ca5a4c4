// Small file helpers for the tests of the reader cache and the runtime area.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace bq::reader_resource_cache::testing {

// Parents created.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Empty for a missing directory.
inline std::set<std::string> names_in(const std::filesystem::path& directory) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

}  // namespace bq::reader_resource_cache::testing
