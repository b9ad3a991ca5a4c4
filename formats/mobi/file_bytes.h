// Reading a whole book file into memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/utils/error.h"

namespace bq::formats::mobi {

// The file's bytes, or the system error.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

}  // namespace bq::formats::mobi
