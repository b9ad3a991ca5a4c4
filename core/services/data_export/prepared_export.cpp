/*
 * Saves an export so that the destination gets either the complete new file or keeps what it had,
 * as far as the file system allows. The content is prepared in a private workspace directory,
 * flushed, and renamed over the destination; if the rename is impossible, the bytes are copied
 * into the destination with a backup at hand. Each workspace is announced by a locked record under
 * the data directory before it is created. The lock lasts as long as the save, so
 * clear_abandoned_save_workspaces can tell a running save from one that died and remove the
 * latter's directory.
 */
#include "core/services/data_export/prepared_export.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/utils/child_preload.h"
#include "core/utils/files.h"
#include "core/utils/uuid.h"

namespace bq::data_export {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

// Owns one descriptor and closes it on every way out of a scope. A negative value is allowed and
// means that the open failed, which callers test through fd.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr std::string_view kRecordSuffix = ".workspace";
// A recorded path longer than this is no workspace of ours.
constexpr size_t kMaxRecordBytes = 4096;

fs::path records_dir(const fs::path& data_dir) {
  return data_dir / "tmp" / kSaveWorkspaceRecordsDir;
}

// Returns 0 or the errno. With LOCK_NB a lock held elsewhere comes back as an error at once, while
// an interrupted call is repeated.
int flock_retrying(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Flushing a file does not make its name durable. The directory has to be flushed too, or a crash
// could lose a rename just made.
int fsync_directory(const fs::path& dir) {
  const Fd handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.fd < 0) return errno;
  return fsync_fd(handle.fd);
}

// "{prefix}" and the six characters that create_temp_directory adds.
bool is_workspace_path(const fs::path& path) {
  // What passes here may be deleted recursively, so the shape is checked strictly: an absolute
  // path whose last part is the prefix plus exactly six characters.
  const std::string name = path.filename().string();
  return path.is_absolute() && name.size() == kSaveWorkspacePrefix.size() + 6 &&
         name.starts_with(kSaveWorkspacePrefix) && name.find('/') == std::string::npos;
}

// Reads the path a record names; an empty path when the record is no
// readable workspace record.
fs::path recorded_workspace(int fd) {
  // One byte more than the limit, so an oversized record shows without reading it to the end: 4096
  // bytes are accepted, while 4097 fill the buffer and are refused.
  std::string text(kMaxRecordBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0 || got > kMaxRecordBytes) return {};
  text.resize(got);
  // The resize has to come first, as the unread rest of the buffer is zeros. A zero inside the
  // text would cut the path short in system calls, which would then act on another name than the
  // one checked.
  if (text.find('\0') != std::string::npos) return {};
  return fs::path(text);
}

bool is_permission_error(int err) { return err == EACCES || err == EPERM; }

// Copies all of `from` (from its start) to `to` at its current position and
// flushes `to`; the errno of the first failure, or 0.
int copy_and_flush(int from, int to) {
  // The rewind lets a descriptor that was just written be read back, as happens with the kept copy
  // of the destination. `to` is neither rewound nor truncated here; that is up to the caller.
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

constexpr std::string_view kRecordFailure = "record export workspace";

// Recognises the failure by its outermost message, so the places in SaveWorkspace::create that
// report one must add this very constant as their last context.
bool is_record_failure(const Error& error) { return error.message == kRecordFailure; }

}  // namespace

// The record of one running save: a file holding the workspace's absolute
// path, locked for as long as the save runs. It is written under a staged
// name and renamed, so that a record is never seen half written.
class SaveWorkspace::Record {
 public:
  // Each step runs only if err is still 0, so the first failure is the one reported. The lock is
  // taken before the rename, which means the record does not appear under its final name unlocked.
  // The lock belongs to the open file and not to its name, so it survives the rename.
  static Result<std::unique_ptr<Record>> write(const fs::path& data_dir,
                                               const fs::path& workspace) {
    const fs::path dir = records_dir(data_dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(Error::from_error_code(ec));
    const std::string id = new_uuid_string();
    const fs::path staged = dir / ("." + id + ".tmp");
    auto record = std::unique_ptr<Record>(new Record(dir / (id + std::string(kRecordSuffix))));
    record->fd_ = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (record->fd_ < 0) return fail(Error::from_errno(errno));
    // A destination such as "out.zip" makes the folder ".", which would mean something else to a
    // later process with another working directory. is_workspace_path refuses relative paths for
    // that reason.
    const std::string text = fs::absolute(workspace, ec).native();
    int err = ec ? ec.value() : flock_retrying(record->fd_, LOCK_EX);
    if (err == 0) {
      err = write_all_fd(record->fd_,
                         std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    if (err == 0) err = fsync_fd(record->fd_);
    if (err == 0) {
      if (auto placed = replace_file_atomically(staged, record->path_); !placed)
        err = placed.error().sys_errno;
    }
    // Makes the record's name durable before the caller goes on to create the workspace it
    // announces.
    if (err == 0) err = fsync_directory(dir);
    // Covers both sides of the rename: the staged name is unlinked here, and the final name, if it
    // was already placed, is unlinked by the destructor of record on return.
    if (err != 0) {
      ::unlink(staged.c_str());
      return fail(Error::from_errno(err));
    }
    return record;
  }

  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  // The name goes before the descriptor is closed, so the record stays locked for as long as it
  // can be found. A negative descriptor means the staged file was not created and there is nothing
  // to undo.
  ~Record() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  explicit Record(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  int fd_ = -1;
};

// The record is written before the directory is made, so an interruption in between leaves a
// record without a workspace, which is harmless, instead of a workspace nobody knows of. If the
// name is taken, the loop drops that record at the end of the round and tries a new name with a
// new record.
Result<SaveWorkspace> SaveWorkspace::create(const fs::path& folder, const fs::path& data_dir) {
  if (data_dir.empty())
    return fail(Error("no data directory").context(std::string(kRecordFailure)));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        folder / (std::string(kSaveWorkspacePrefix) + new_uuid_string().substr(0, 6));
    auto record = Record::write(data_dir, path);
    if (!record) return fail(std::move(record).error().context(std::string(kRecordFailure)));
    // mkdir checks and creates in one step, so two saves cannot both obtain the same directory.
    // Mode 0700 keeps other users out while the export is prepared.
    if (::mkdir(path.c_str(), 0700) == 0) return SaveWorkspace(path, std::move(*record));
    if (errno != EEXIST) return fail(Error::from_errno(errno));
  }
  return fail(Error::from_errno(EEXIST).context("too many temporary files exist"));
}

SaveWorkspace::SaveWorkspace(fs::path path, std::unique_ptr<Record> record)
    : path_(std::move(path)), record_(std::move(record)) {}

// exchange leaves the source with an empty path, which its destructor takes as nothing to remove.
// A plain move would leave that path in an unspecified state.
SaveWorkspace::SaveWorkspace(SaveWorkspace&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())), record_(std::move(other.record_)) {}

// The directory goes first and its record after it. In the other order, an interruption between
// the two would leave a workspace without a record.
SaveWorkspace::~SaveWorkspace() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  record_.reset();
}

// Writes through the existing name where a rename cannot work. The prepared file must lie in a
// workspace, because the backup of the old content is put beside it.
Status open_export_target_file(const fs::path& prepared, const fs::path& destination) {
  const Fd source(::open(prepared.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.fd < 0) return fail(Error::from_errno(errno));
  // O_EXCL tells a new destination from an existing one, and this decides how a failed write is
  // undone: by deleting the file or by restoring its bytes.
  bool created = true;
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // The destination's former bytes, kept until the copy has succeeded.
  std::optional<Fd> previous;
  if (fd < 0 && errno == EEXIST) {
    created = false;
    const fs::path kept = prepared.parent_path() / ".previous";
    const Fd old(::open(destination.c_str(), O_RDONLY | O_CLOEXEC));
    if (old.fd < 0) return fail(Error::from_errno(errno));
    // Opened for reading as well, since the bytes are read back if the write fails. Its name is
    // unlinked right away, and the storage lasts until the descriptor closes.
    previous.emplace(::open(kept.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (previous->fd < 0) {
      return fail(Error::from_errno(errno).context("keep previous export file"));
    }
    ::unlink(kept.c_str());
    if (const int err = copy_and_flush(old.fd, previous->fd)) {
      return fail(Error::from_errno(err).context("keep previous export file"));
    }
    // O_TRUNC destroys the old content at this moment, so the backup has to be complete and
    // flushed before.
    fd = ::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail(Error::from_errno(errno));
  } else if (fd < 0) {
    return fail(Error::from_errno(errno).context("open selected export file"));
  }
  const Fd target(fd);
  const int err = copy_and_flush(source.fd, target.fd);
  if (err == 0) return {};
  // ftruncate does not move the write position. After a failure at 100 KB, restoring without the
  // seek would start at that offset and leave a run of zeros in front of the old bytes.
  if (created) {
    ::unlink(destination.c_str());
  } else if (::ftruncate(target.fd, 0) == 0 && ::lseek(target.fd, 0, SEEK_SET) == 0) {
    // Best effort: the save fails either way.
    (void)copy_and_flush(previous->fd, target.fd);
  }
  return fail(Error::from_errno(err).context("write selected export file"));
}

// prepare has to create the file at the path it is given. The workspace lives until this function
// returns and is then removed with anything left in it, whether the save succeeded or not.
Status save_prepared_export(const fs::path& destination, const PrepareExport& prepare,
                            const fs::path& data_dir) {
  const fs::path file_name = destination.filename();
  // A path ending in a slash, such as "/home/out/", has an empty filename and is refused like "."
  // and "..".
  if (file_name.empty() || file_name == "." || file_name == "..") {
    return fail("missing export filename");
  }
  const fs::path parent =
      destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  // Beside the destination, so that the rename gives it its name; in the
  // temporary directory where the destination's folder takes no new files.
  const auto make_workspace = [&]() -> Result<SaveWorkspace> {
    auto beside = SaveWorkspace::create(parent, data_dir);
    // A failed record is reported at once: the temporary directory would need a record in the same
    // data directory and gain nothing.
    if (beside || is_record_failure(beside.error())) return beside;
    if (!is_permission_error(beside.error().sys_errno)) {
      return fail(std::move(beside).error().context("create export workspace"));
    }
    auto own = SaveWorkspace::create(system_temp_dir(), data_dir);
    if (own || is_record_failure(own.error())) return own;
    return fail(std::move(own).error().context("create private export workspace"));
  };
  auto workspace = make_workspace();
  if (!workspace) return fail(std::move(workspace).error());
  const fs::path prepared = workspace->path() / file_name;
  // If preparing fails, the destination has not been touched yet.
  BQ_CHECK(prepare(prepared));
  {
    // The content has to reach the disk before the rename. Otherwise a crash could leave the
    // destination's name on a file with missing data. fsync works through any descriptor of the
    // file, so a fresh one will do.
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
  // EXDEV arises when the workspace is in the temporary directory on another file system. A
  // permission error can mean that the folder refuses new entries while the existing file is still
  // writable.
  if (err == EXDEV || is_permission_error(err))
    return open_export_target_file(prepared, destination);
  return replaced;
}

// Returns the totals of what was removed, counting workspaces and not the records themselves. A
// missing records directory gives zeros.
Result<PathUsage> clear_abandoned_save_workspaces(const fs::path& data_dir) {
  const fs::path dir = records_dir(data_dir);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return PathUsage{};
  if (ec) return fail(Error::from_error_code(ec).context("cannot read " + display_path(dir)));
  // The names are collected first, so that unlinking records does not disturb the directory
  // listing.
  std::vector<fs::path> records;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(Error::from_error_code(ec).context("cannot read " + display_path(dir)));
    records.push_back(it->path());
  }
  PathUsage removed;
  for (const fs::path& record : records) {
    // O_NOFOLLOW makes the open fail on a symbolic link, so such an entry is skipped.
    const Fd file(::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) continue;
    // Held: the save is still running.
    if (flock_retrying(file.fd, LOCK_EX | LOCK_NB) != 0) continue;
    // An unlocked file without the suffix, such as a staged ".tmp" left by an interrupted write,
    // is just unlinked. It names no workspace to remove, since the directory is made after the
    // rename.
    if (record.filename().native().ends_with(kRecordSuffix)) {
      const fs::path workspace = recorded_workspace(file.fd);
      struct stat st {};
      // lstat does not follow links, so a symbolic link at the workspace's path does not count as
      // a directory and is left in place.
      if (is_workspace_path(workspace) && ::lstat(workspace.c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode)) {
        // Measured before the removal, as there is nothing left to count afterwards.
        const PathUsage usage = BQ_TRY(measure_path_usage(workspace));
        fs::remove_all(workspace, ec);
        if (ec) {
          // Returns before the record is unlinked, so a later call finds it and tries again.
          return fail(
              Error::from_error_code(ec).context("cannot remove " + display_path(workspace)));
        }
        removed.files += usage.files;
        removed.directories += usage.directories;
        removed.bytes += usage.bytes;
      }
    }
    ::unlink(record.c_str());
  }
  return removed;
}

// Fits as the body of a prepare callback whose export already exists as a file.
Status copy_file_to_prepared(const fs::path& source, const fs::path& prepared) {
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail(Error::from_errno(errno));
  // A rename keeps the mode of the prepared file, so it is created with 0666 less the umask, like
  // any ordinary new file, and not with the private mode of the records.
  const Fd out(::open(prepared.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) return fail(Error::from_errno(errno));
  if (const int err = copy_and_flush(in.fd, out.fd)) return fail(Error::from_errno(err));
  return {};
}

// Wraps the bytes in a callback for the overload above, which also does the flushing. The callback
// captures by reference, which holds because it runs before this call returns.
Status save_prepared_export(std::span<const uint8_t> bytes, const fs::path& output,
                            const fs::path& data_dir) {
  return save_prepared_export(
      output,
      [&](const fs::path& prepared) -> Status {
        const Fd file(::open(prepared.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (file.fd < 0) return fail(Error::from_errno(errno));
        if (const int err = write_all_fd(file.fd, bytes)) return fail(Error::from_errno(err));
        return {};
      },
      data_dir);
}

}  // namespace bq::data_export
