#include "core/services/data_export/prepared_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/utils/files.h"

namespace bq::data_export {

namespace fs = std::filesystem;

namespace {

bool permission_denied(const Error& error) {
  return error.sys_errno == EACCES || error.sys_errno == EPERM;
}

// The staging directory beside the destination, or in the system's
// temporary directory when the destination's directory refuses it.
Result<fs::path> create_workspace(const fs::path& directory) {
  auto beside = create_temp_directory(directory, kPreparedExportPrefix);
  if (beside) return beside;
  if (!permission_denied(beside.error()))
    return fail(std::move(beside).error().context("create export workspace"));
  std::error_code ec;
  const fs::path system_temp = fs::temp_directory_path(ec);
  if (ec) return fail(Error::from_error_code(ec).context("create private export workspace"));
  auto private_dir = create_temp_directory(system_temp, kPreparedExportPrefix);
  if (!private_dir)
    return fail(std::move(private_dir).error().context("create private export workspace"));
  return private_dir;
}

// Writes every byte to a new file at `path` (replacing one that exists).
Status write_whole_file(const fs::path& path, std::span<const uint8_t> bytes,
                        std::string_view open_phrase, std::string_view write_phrase) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno(errno).context(std::string(open_phrase)));
  const int err = write_all_fd(fd, bytes);
  ::close(fd);
  if (err != 0) return fail(Error::from_errno(err).context(std::string(write_phrase)));
  return {};
}

Status flush_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno(errno).context("open prepared export for flushing"));
  const int err = fsync_fd(fd);
  ::close(fd);
  if (err != 0) return fail(Error::from_errno(err).context("flush prepared export"));
  return {};
}

Status save_through(const fs::path& workspace, std::span<const uint8_t> bytes,
                    const fs::path& output) {
  const fs::path prepared = workspace / output.filename();
  BQ_CHECK(write_whole_file(prepared, bytes, "write prepared export", "write prepared export"));
  BQ_CHECK(flush_file(prepared));
  auto replaced = replace_file_atomically(prepared, output);
  if (replaced) return {};
  if (replaced.error().sys_errno != EXDEV && !permission_denied(replaced.error())) return replaced;
  return write_whole_file(output, bytes, "open selected export file", "write selected export file");
}

}  // namespace

Status save_prepared_export(std::span<const uint8_t> bytes, const fs::path& output) {
  const std::string name = output.filename().string();
  if (name.empty() || name == "." || name == "..") return fail("missing export filename");
  const fs::path directory = output.has_parent_path() ? output.parent_path() : fs::path(".");
  const fs::path workspace = BQ_TRY(create_workspace(directory));
  Status saved = save_through(workspace, bytes, output);
  std::error_code ec;
  fs::remove_all(workspace, ec);
  return saved;
}

}  // namespace bq::data_export
