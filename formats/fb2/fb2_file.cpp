#include "formats/fb2/fb2_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "formats/text/unicode.h"

namespace bq::formats::fb2 {

tl::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t limit) {
  using Kind = FileReadError::Kind;
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return tl::unexpected(FileReadError{Kind::kStat, errno});
  if (!S_ISREG(st.st_mode)) return tl::unexpected(FileReadError{Kind::kNotRegular, 0});
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return tl::unexpected(FileReadError{Kind::kTooLarge, 0});
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(FileReadError{Kind::kRead, errno});
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return tl::unexpected(FileReadError{Kind::kRead, err});
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return tl::unexpected(FileReadError{Kind::kTooLarge, 0});
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::string display_path(const std::filesystem::path& path) {
  return text::utf8_lossy(path.string());
}

}  // namespace bq::formats::fb2
