/*
 * Checks that a path asked for leads to the book's own file, and reads byte ranges from a source
 * file. The two functions are separate: the read does not compare paths, so a caller that takes a
 * path from a request has to resolve it first. Failures come back as errors whose text names the
 * step that failed.
 */
#include "app/reader/reader_source_access.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/utils/error_codes.h"

namespace bq::app::reader {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// The canonical absolute form of an existing path, or the system's text.
Result<fs::path> canonical_path(std::string_view path) {
  // realpath takes a C string and would stop at the NUL, resolving "/tmp/a\0b" as "/tmp/a".
  if (path.find('\0') != std::string_view::npos)
    return fail(Error(error_code::kInvalidArgs, std::string(kNulInPath)));
  const std::string text(path);
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail(Error::from_errno(errno));
  return fs::path(resolved.get());
}

// Closes the descriptor on every way out of the read, early error returns included.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

// Only the cause's text is carried over, behind the prefix; its code is not.
Error read_error(std::string_view prefix, const Error& cause) {
  return Error(fmt::format("{}{}", prefix, cause.display()));
}

}  // namespace

Status resolve_reader_source_path(const fs::path& book_path, std::string_view requested_path) {
  auto book = canonical_path(book_path.native());
  if (!book) return fail(read_error("Unable to resolve reader source path: ", book.error()));
  auto requested = canonical_path(requested_path);
  if (!requested) {
    return fail(read_error("Unable to resolve requested reader source path: ", requested.error()));
  }
  // Both sides are free of links, "." and ".." by now, so equal paths mean the same file. A copy
  // with the same bytes is refused.
  if (*book != *requested) {
    return fail(Error(error_code::kInvalidArgs, std::string(kSourcePathMismatch)));
  }
  return {};
}

Result<std::vector<std::uint8_t>> read_source_range(const fs::path& path, std::uint64_t offset,
                                                    std::uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(read_error("Unable to open reader source file: ", Error::from_errno(errno)));
  FileCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return fail(read_error("Unable to inspect reader source file: ", Error::from_errno(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Also keeps the subtraction below from wrapping around, and answers an empty file.
  if (offset >= size) return std::vector<std::uint8_t>();
  // Below the file's size, so the offset fits the file offset type.
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return fail(read_error("Unable to seek reader source file: ", Error::from_errno(errno)));
  // Taking the minimum with the remainder avoids offset + length, which could overflow, and bounds
  // the allocation by the file: size 100, offset 95 and length 10 give 5 bytes. A length of 0
  // skips the loop.
  std::vector<std::uint8_t> bytes(std::min(size - offset, length));
  // One read normally fills the buffer; a read that stops early (a signal,
  // a pipe-like file system) is continued, and only the end of the file
  // before the promised bytes is a failure.
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(read_error("Unable to read reader source file: ", Error::from_errno(errno)));
    }
    // The file may shrink after its size was taken, or report more than it holds. Without this
    // check the loop would never end, as each read would add nothing.
    if (n == 0) {
      return fail(Error(
          error_code::kIoError,
          fmt::format(
              "Unable to read reader source file: the file ended after {} of {} bytes at offset {}",
              filled, bytes.size(), offset)));
    }
    filled += static_cast<size_t>(n);
  }
  return bytes;
}

}  // namespace bq::app::reader
