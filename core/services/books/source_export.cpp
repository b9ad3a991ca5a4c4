#include "core/services/books/source_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/services/books/local_import.h"
#include "core/services/data_export/prepared_export.h"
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

// Copies into a file that this call creates; EEXIST when a file is there.
// A copy that fails halfway removes what it wrote.
int copy_exclusively(const fs::path& source, const fs::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.get() < 0) return errno;
  std::vector<std::uint8_t> buffer(1 << 16);
  int err = 0;
  while (err == 0) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    err = write_all_fd(out.get(), std::span(buffer.data(), static_cast<size_t>(n)));
  }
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
  if (output_path.empty()) return fail(Error("invalid_file_choice", std::string(kChooseValidFile)));
  if (names_directory(fs::path(std::string(output_path)))) {
    return fail(Error("file_choice_is_folder", std::string(kChooseFileNotFolder)));
  }
  return {};
}

Status check_export_directory(std::string_view directory_path) {
  if (!names_directory(fs::path(std::string(directory_path)))) {
    return fail(Error("invalid_folder_choice", std::string(kChooseValidFolder)));
  }
  return {};
}

Result<BookSourceExportResult> export_book_source_to_file(
    const library::books::BookSourceFile& source, const fs::path& output_path,
    const std::optional<fs::path>& data_dir) {
  BQ_CHECK(data_export::save_prepared_export(
      output_path,
      [&](const fs::path& prepared) {
        return data_export::copy_file_to_prepared(source.path, prepared);
      },
      data_dir));
  return BookSourceExportResult{display_path(output_path), display_path(output_path.filename())};
}

Result<fs::path> copy_to_unique_destination(const fs::path& source, const fs::path& wanted) {
  auto guard = BQ_TRY(folder_export_lock().lock_or_fail(std::string(kPoisonedExportLock)));
  // Each name found taken at creation was free a moment before; the search
  // starts again and ends when no free name is left.
  while (true) {
    const fs::path target = BQ_TRY(unique_destination_path(wanted));
    const int err = copy_exclusively(source, target);
    if (err == 0) return target;
    if (err != EEXIST) return fail(Error::from_errno(err));
  }
}

Result<BookSourceExportResult> export_book_source_to_directory(
    const library::books::BookSourceFile& source, const fs::path& directory) {
  const fs::path written =
      BQ_TRY(copy_to_unique_destination(source.path, directory / source.file_name));
  return BookSourceExportResult{display_path(written), display_path(written.filename())};
}

}  // namespace bq::books
