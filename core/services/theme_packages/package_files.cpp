/*
 * Writes files, directories and ZIP archives for the package code, putting the path concerned in
 * front of the system error when a file or directory cannot be made.
 */
#include "core/services/theme_packages/package_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/utils/files.h"
#include "formats/archive/zip_writer.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;
namespace ar = bq::formats::archive;

namespace {

Result<int> open_for_writing(const fs::path& path) {
  // O_TRUNC empties an existing file at once, before the first member is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno(errno).context("cannot write " + display_path(path)));
  return fd;
}

}  // namespace

Status write_package_file(const fs::path& path, std::string_view bytes) {
  auto written = write_file_atomically(path, bytes);
  if (!written)
    return fail(std::move(written).error().context("cannot write " + display_path(path)));
  return {};
}

Status create_package_directories(const fs::path& dir) {
  std::error_code ec;
  // A directory that is already there leaves ec clear and counts as success.
  fs::create_directories(dir, ec);
  if (ec) return fail(Error::from_error_code(ec).context("cannot create " + display_path(dir)));
  return {};
}

Status write_package_archive(const fs::path& path,
                             const std::vector<std::pair<std::string, std::string>>& members,
                             PackageCompression compression) {
  const int fd = BQ_TRY(open_for_writing(path));
  ar::ZipFileWriter writer(fd, ar::ZipEntryTime{});
  // The lambda confines the early return of BQ_CHECK: a member that fails skips the rest and
  // finish(), but the descriptor is still closed before the status goes back.
  Status written = [&]() -> Status {
    for (const auto& [name, bytes] : members) {
      BQ_CHECK(compression == PackageCompression::kStored ? writer.add_stored(name, bytes)
                                                          : writer.add_deflated(name, bytes));
    }
    return writer.finish();
  }();
  ::close(fd);
  return written;
}

}  // namespace bq::theme_packages
