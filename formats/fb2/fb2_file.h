// Reading an FB2 file whole under a size bound, and the path forms its
// messages use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/utils/files.h"

namespace bq::formats::fb2 {

using ::bq::display_path;
using ::bq::FileReadError;
using ::bq::read_file_bounded;

// The last component's extension: none for a name whose only '.' is its
// first character, for ".." and for one that is not valid UTF-8.
std::optional<std::string> path_extension(const std::filesystem::path& path);

}  // namespace bq::formats::fb2
