#include "core/utils/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/utils/files.h"

namespace bq {

namespace {

constexpr size_t kCopyChunk = 1 << 20;

struct ClosingFd {
  int fd;
  explicit ClosingFd(int f) : fd(f) {}
  ClosingFd(const ClosingFd&) = delete;
  ClosingFd& operator=(const ClosingFd&) = delete;
  ~ClosingFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies what is left of `in` to `out` with plain reads and writes; the
// errno of the first failure, or 0.
int copy_by_reading(int in, int out) {
  std::vector<std::uint8_t> buffer(kCopyChunk);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (const int err = write_all_fd(out, std::span(buffer.data(), static_cast<size_t>(n)))) {
      return err;
    }
  }
}

// In the kernel where it can be; the plain loop where the file systems
// cannot copy between each other.
int copy_all(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    const int err = errno;
    if (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EPERM) {
      return copy_by_reading(in, out);
    }
    return err;
  }
}

}  // namespace

Status copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const ClosingFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail(Error::from_errno(errno));
  int fd;
  do {
    fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(Error::from_errno(errno));
  int err = copy_all(in.fd, fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(to.c_str());
    return fail(Error::from_errno(err));
  }
  return {};
}

}  // namespace bq
