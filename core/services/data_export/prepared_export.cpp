#include "core/services/data_export/prepared_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/utils/files.h"

namespace bq::data_export {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct WorkspaceRemover {
  fs::path path;
  ~WorkspaceRemover() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool is_permission_error(int err) { return err == EACCES || err == EPERM; }

fs::path system_temp_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
}

// Copies all of `from` (from its start) to `to` at its current position and
// flushes `to`; the errno of the first failure, or 0.
int copy_and_flush(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) < 0) return errno;
  std::vector<uint8_t> buffer(kCopyChunk);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (const int err = write_all_fd(to, std::span(buffer.data(), static_cast<size_t>(n)))) {
      return err;
    }
  }
  return fsync_fd(to);
}

}  // namespace

Status open_export_target_file(const fs::path& prepared, const fs::path& destination) {
  const Fd source(::open(prepared.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.fd < 0) return fail(Error::from_errno(errno));
  bool created = true;
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // The destination's former bytes, kept until the copy has succeeded.
  std::optional<Fd> previous;
  if (fd < 0 && errno == EEXIST) {
    created = false;
    const fs::path kept = prepared.parent_path() / ".previous";
    const Fd old(::open(destination.c_str(), O_RDONLY | O_CLOEXEC));
    if (old.fd < 0) return fail(Error::from_errno(errno));
    previous.emplace(::open(kept.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (previous->fd < 0) {
      return fail(Error::from_errno(errno).context("keep previous export file"));
    }
    ::unlink(kept.c_str());
    if (const int err = copy_and_flush(old.fd, previous->fd)) {
      return fail(Error::from_errno(err).context("keep previous export file"));
    }
    fd = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail(Error::from_errno(errno));
  } else if (fd < 0) {
    return fail(Error::from_errno(errno).context("open selected export file"));
  }
  const Fd target(fd);
  const int err = copy_and_flush(source.fd, target.fd);
  if (err == 0) return {};
  if (created) {
    ::unlink(destination.c_str());
  } else if (::ftruncate(target.fd, 0) == 0 && ::lseek(target.fd, 0, SEEK_SET) == 0) {
    // Best effort: the save fails either way.
    (void)copy_and_flush(previous->fd, target.fd);
  }
  return fail(Error::from_errno(err).context("write selected export file"));
}

Status save_prepared_export(const fs::path& destination, const PrepareExport& prepare) {
  const fs::path file_name = destination.filename();
  if (file_name.empty() || file_name == "." || file_name == "..") {
    return fail("missing export filename");
  }
  const fs::path parent =
      destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  auto workspace = create_temp_directory(parent, kSaveWorkspacePrefix);
  if (!workspace && is_permission_error(workspace.error().sys_errno)) {
    workspace = create_temp_directory(system_temp_directory(), kSaveWorkspacePrefix);
    if (!workspace)
      return fail(std::move(workspace).error().context("create private export workspace"));
  } else if (!workspace) {
    return fail(std::move(workspace).error().context("create export workspace"));
  }
  const WorkspaceRemover remover{*workspace};
  const fs::path prepared = *workspace / file_name;
  BQ_CHECK(prepare(prepared));
  {
    const Fd file(::open(prepared.c_str(), O_WRONLY | O_CLOEXEC));
    if (file.fd < 0) {
      return fail(Error::from_errno(errno).context("open prepared export for flushing"));
    }
    if (const int err = fsync_fd(file.fd)) {
      return fail(Error::from_errno(err).context("flush prepared export"));
    }
  }
  auto replaced = replace_file_atomically(prepared, destination);
  if (replaced) return {};
  const int err = replaced.error().sys_errno;
  if (err == EXDEV || is_permission_error(err))
    return open_export_target_file(prepared, destination);
  return replaced;
}

Status copy_file_to_prepared(const fs::path& source, const fs::path& prepared) {
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail(Error::from_errno(errno));
  const Fd out(::open(prepared.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) return fail(Error::from_errno(errno));
  if (const int err = copy_and_flush(in.fd, out.fd)) return fail(Error::from_errno(err));
  return {};
}

Status save_prepared_export(std::span<const uint8_t> bytes, const fs::path& output) {
  return save_prepared_export(output, [&](const fs::path& prepared) -> Status {
    const Fd file(::open(prepared.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd < 0) return fail(Error::from_errno(errno));
    if (const int err = write_all_fd(file.fd, bytes)) return fail(Error::from_errno(err));
    return {};
  });
}

}  // namespace bq::data_export
