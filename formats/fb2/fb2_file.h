// Reading an FB2 file whole under a size bound, and the path forms its
// messages use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace bq::formats::fb2 {

struct FileReadError {
  enum class Kind { kStat, kNotRegular, kTooLarge, kRead };
  Kind kind = Kind::kRead;
  int sys_errno = 0;
};

// The whole regular file (symbolic links followed), refused before reading
// when its size is above `limit`, and when more than `limit` bytes arrive.
tl::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t limit);

// The last component's extension: none for a name whose only '.' is its
// first character, for ".." and for one that is not valid UTF-8.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// The path as text, invalid UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace bq::formats::fb2
