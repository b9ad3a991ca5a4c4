#include "core/services/books/source_export.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/services/books/local_import.h"
#include "core/services/data_export/prepared_export.h"
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::books {

namespace fs = std::filesystem;

namespace {

PoisonedMutex<int>& folder_export_lock() {
  static PoisonedMutex<int> lock;
  return lock;
}

bool names_directory(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Copies `source` into `out` and flushes it; 0 or the error.
int copy_and_flush(int in, int out) {
  std::vector<std::uint8_t> buffer(1 << 16);
  while (true) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return fsync_fd(out);
    if (const int err = write_all_fd(out, std::span(buffer.data(), static_cast<size_t>(n))))
      return err;
  }
}

// Gives the whole file at `partial` the name `target`, never replacing a
// file there (EEXIST then): a hard link, or on file systems without links
// (FAT on a memory stick) a rename that does not replace. ENOTSUP when
// neither works there.
int name_whole_copy(const fs::path& partial, const fs::path& target) {
  if (::link(partial.c_str(), target.c_str()) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  return errno == EEXIST ? EEXIST : ENOTSUP;
}

// Copies into a file that this call creates; EEXIST when a file is there.
// The bytes go to a save workspace beside the target, recorded in
// `data_dir`, and are named as the target only once whole, so that the
// chosen name never holds part of a book and a process killed mid-copy
// leaves a workspace that the next start sweeps. Where no workspace can be
// made there, or the file system can name the copy neither way, the copy
// goes straight to the target, as a copy that fails halfway removes what it
// wrote.
int copy_exclusively(const fs::path& source, const fs::path& target, const fs::path& data_dir) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  if (auto workspace = data_export::SaveWorkspace::create(target.parent_path(), data_dir)) {
    const fs::path partial = workspace->path() / target.filename();
    Fd staged(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (staged.get() < 0) return errno;
    int err = copy_and_flush(in.get(), staged.get());
    if (err == 0) err = staged.release_close();
    if (err == 0) err = name_whole_copy(partial, target);
    if (err != ENOTSUP) return err;
    if (::lseek(in.get(), 0, SEEK_SET) != 0) return errno;
  }
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.get() < 0) return errno;
  int err = copy_and_flush(in.get(), out.get());
  if (err == 0) err = out.release_close();
  if (err != 0) {
    std::error_code ec;
    fs::remove(target, ec);
  }
  return err;
}

}  // namespace

BookSourceExportInfo book_source_export_info(const library::books::BookSourceFile& source) {
  return {source.file_name, source.mime_type, source.size};
}

Status check_export_file_target(std::string_view output_path) {
  if (output_path.empty())
    return fail(Error(error_code::kInvalidFileChoice, std::string(kChooseValidFile)));
  if (names_directory(fs::path(std::string(output_path)))) {
    return fail(Error(error_code::kFileChoiceIsFolder, std::string(kChooseFileNotFolder)));
  }
  return {};
}

Status check_export_directory(std::string_view directory_path) {
  if (!names_directory(fs::path(std::string(directory_path)))) {
    return fail(Error(error_code::kInvalidFolderChoice, std::string(kChooseValidFolder)));
  }
  return {};
}

Result<BookSourceExportResult> export_book_source_to_file(
    const library::books::BookSourceFile& source, const fs::path& output_path,
    const fs::path& data_dir) {
  BQ_CHECK(data_export::save_prepared_export(
      output_path,
      [&](const fs::path& prepared) {
        return data_export::copy_file_to_prepared(source.path, prepared);
      },
      data_dir));
  return BookSourceExportResult{display_path(output_path), display_path(output_path.filename())};
}

Result<fs::path> copy_to_unique_destination(const fs::path& source, const fs::path& wanted,
                                            const fs::path& data_dir) {
  auto guard = BQ_TRY(folder_export_lock().lock_or_fail(std::string(kPoisonedExportLock)));
  // Each name found taken at creation was free a moment before; the search
  // starts again and ends when no free name is left.
  while (true) {
    const fs::path target = BQ_TRY(unique_destination_path(wanted));
    const int err = copy_exclusively(source, target, data_dir);
    if (err == 0) return target;
    if (err != EEXIST) return fail(Error::from_errno(err));
  }
}

Result<BookSourceExportResult> export_book_source_to_directory(
    const library::books::BookSourceFile& source, const fs::path& directory,
    const fs::path& data_dir) {
  const fs::path written =
      BQ_TRY(copy_to_unique_destination(source.path, directory / source.file_name, data_dir));
  return BookSourceExportResult{display_path(written), display_path(written.filename())};
}

}  // namespace bq::books
