/*
 * Wraps POSIX descriptors, flock and std::filesystem so that failures come back as Status or
 * Result values. A LockFile owns one descriptor, and the lock functions act on it without taking
 * it over, so a lock lasts until unlock_file or until the descriptor is closed.
 */
#include "core/services/reader_resource_cache/cache_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace bq::reader_resource_cache {
namespace {

// Only an interrupted call is repeated. A refused LOCK_NB attempt fails with another errno and
// returns at once, which try_lock_exclusive relies on.
Status flock_retrying(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return fail(Error::from_errno(errno));
  }
  return {};
}

}  // namespace

LockFile::~LockFile() { close(); }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose the lock.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

int LockFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void LockFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<LockFile> open_lock_file(const std::filesystem::path& path, OpenMode open) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec, where an inherited copy would
  // hold the lock after this one is closed.
  const int flags = O_RDWR | O_CLOEXEC | (open == OpenMode::kCreate ? O_CREAT : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(Error::from_errno(errno));
  return LockFile(fd);
}

Status lock_file(const LockFile& file, LockMode mode) {
  return flock_retrying(file.fd(), mode == LockMode::kShared ? LOCK_SH : LOCK_EX);
}

bool try_lock_exclusive(const LockFile& file) {
  return flock_retrying(file.fd(), LOCK_EX | LOCK_NB).has_value();
}

Status unlock_file(const LockFile& file) { return flock_retrying(file.fd(), LOCK_UN); }

Result<LockFile> open_locked(const std::filesystem::path& path, LockMode mode) {
  LockFile file = BQ_TRY(open_lock_file(path));
  BQ_CHECK(lock_file(file, mode));
  return file;
}

Result<std::vector<ListedEntry>> list_directory(const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return fail(Error::from_error_code(ec));
  std::vector<ListedEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error::from_error_code(ec));
    // The is_* queries of an entry use the kind the listing gave when it gave one.
    fs::file_type type = fs::file_type::symlink;
    // The link test comes first because is_directory follows links: a link to a directory must be
    // listed as a link, so that callers who descend into directories do not leave the tree.
    if (!it->is_symlink(ec) && !ec) {
      if (it->is_directory(ec)) {
        type = fs::file_type::directory;
      } else if (!ec) {
        type = it->is_regular_file(ec) ? fs::file_type::regular : fs::file_type::unknown;
      }
    }
    if (ec == std::errc::no_such_file_or_directory) {
      type = fs::file_type::not_found;
    } else if (ec) {
      return fail(Error::from_error_code(ec));
    }
    out.push_back(ListedEntry{it->path(), it->path().filename().string(), type});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is seen only here.
  if (ec) return fail(Error::from_error_code(ec));
  return out;
}

Status create_directory_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

Status remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  // A path that does not exist counts as removed, not as an error.
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  return {};
}

}  // namespace bq::reader_resource_cache
