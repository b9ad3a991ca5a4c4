/*
 * Takes and gives back the device's run lock, where owning the lock means owning an open
 * descriptor: closing it releases the flock. A moved-from lock holds -1 and closes nothing.
 */
#include "core/sync/local_state/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace bq::sync::local_state {

Result<std::optional<DeviceRunLock>> DeviceRunLock::try_take(const std::filesystem::path& path) {
  // Close-on-exec: a program the run starts must not keep the lock alive
  // after the run's own process is gone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(Error::from_errno(errno).context("open sync run lock " + path.string()));
  }
  int taken;
  do {
    // flock belongs to the open file, not to the process, so a second try_take in the same process
    // is refused too. A signal that interrupts the call only causes another try.
    taken = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    // Saved first, as close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<DeviceRunLock>();
    return fail(Error::from_errno(err).context("lock sync run lock " + path.string()));
  }
  return std::optional<DeviceRunLock>(DeviceRunLock(fd));
}

DeviceRunLock::DeviceRunLock(DeviceRunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DeviceRunLock& DeviceRunLock::operator=(DeviceRunLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given back before the other one is taken on.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DeviceRunLock::~DeviceRunLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace bq::sync::local_state
