// What the fuzz targets of books share: the small limits a whole book is
// opened under, and a folder of the process's own for the files a reader
// takes by path, removed when the fuzzer exits.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "formats/archive/archive.h"

namespace bq::fuzz {

inline bool is_zip_input(std::string_view bytes) { return bytes.starts_with("PK\x03\x04"); }

inline formats::archive::ArchiveLimits small_book_limits() {
  formats::archive::ArchiveLimits limits;
  limits.max_source_bytes = 1 << 20;
  limits.max_entries = 256;
  limits.max_entry_output_bytes = 1 << 20;
  limits.max_total_output_bytes = 4 << 20;
  return limits;
}

struct ScratchFolder {
  explicit ScratchFolder(std::string_view name)
      : path(std::filesystem::temp_directory_path() /
             (std::string(name) + "-" + std::to_string(::getpid()))) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Writes the input to the file `name` of the folder and returns its path.
  std::filesystem::path write(std::string_view name, const std::uint8_t* data,
                              std::size_t size) const {
    const std::filesystem::path file = path / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file;
  }

  std::filesystem::path path;
};

}  // namespace bq::fuzz
