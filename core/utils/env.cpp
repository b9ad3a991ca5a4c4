/*
 * Carries out each file operation with a direct system or standard library call and turns a
 * failure into an Error. To replace a file whole, a caller can use write_new_file with sync, then
 * rename_file, then sync_to_disk on the directory, which makes the new name last.
 */
#include "core/utils/env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/utils/files.h"
#include "core/utils/unix_clock.h"

namespace bq {

Env& Env::default_env() {
  static Env env;
  return env;
}

Status Env::write_new_file(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  int fd;
  do {
    // O_EXCL makes an existing path fail with EEXIST instead of being overwritten.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(Error::from_errno(errno));
  int err = write_all_fd(
      fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (err == 0 && sync) err = fsync_fd(fd);
  // The descriptor is closed on every outcome, but a close error counts only when nothing failed
  // before it, so the first cause is reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(Error::from_errno(err));
  return {};
}

Status Env::rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::from_errno(errno));
  return {};
}

Status Env::remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(Error::from_errno(errno));
  return {};
}

Status Env::create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

void Env::start_writing_out(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A length of 0 below means up to the end of the file. Neither metadata nor completion is
  // assured, so sync_to_disk is still needed.
  if (fd < 0) return;
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  (void)::close(fd);
}

Status Env::sync_to_disk(const std::filesystem::path& path) {
  int fd;
  do {
    // Reading access is enough for a sync, and a directory cannot be opened for writing.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(Error::from_errno(errno));
  int err = fsync_fd(fd);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail(Error::from_errno(err));
  return {};
}

uint64_t Env::now_unix_secs() { return unix_now_secs(); }

}  // namespace bq
