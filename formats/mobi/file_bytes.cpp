/*
 * Reads a file in binary mode into one vector, 64 KiB at a time, and returns the errno-based error
 * if opening or reading fails.
 */
#include "formats/mobi/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace bq::formats::mobi {

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return fail(Error::from_errno(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.insert(bytes.end(), buffer, buffer + got);
    // A short read means end of file or an error, and ferror tells which. If errno is still zero
    // after an error, EIO stands in for it.
    if (got < sizeof buffer) {
      if (std::ferror(file.get())) return fail(Error::from_errno(errno ? errno : EIO));
      break;
    }
  }
  return bytes;
}

}  // namespace bq::formats::mobi
