// The file writes of the package code: a whole file written in place (inside
// a directory being filled or a draft directory, never over a file others
// read), directories with their parents, and a package archive.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/error.h"

namespace bq::theme_packages {

// Puts `bytes` at `path` whole (write_file_atomically); "cannot write " +
// path, with the system error as its cause.
Status write_package_file(const std::filesystem::path& path, std::string_view bytes);

// "cannot create " + the directory.
Status create_package_directories(const std::filesystem::path& dir);

enum class PackageCompression { kDeflated, kStored };

// A ZIP of deflated (or stored) members, in the order given, all dated
// 1980-01-01.
Status write_package_archive(const std::filesystem::path& path,
                             const std::vector<std::pair<std::string, std::string>>& members,
                             PackageCompression compression = PackageCompression::kDeflated);

}  // namespace bq::theme_packages
