/*
 * Saves an export by writing a new file in the destination's folder and renaming it over the
 * destination. The content is flushed before the rename, so the final name does not come to stand
 * for data that is still unwritten. The first failing step decides the result, and the staged file
 * is then removed.
 */
#include "core/services/thought_export/export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "core/utils/files.h"
#include "core/utils/uuid.h"

namespace bq::thought_export {

namespace fs = std::filesystem;

namespace {

Status system_failure(int err, std::string_view phrase) {
  return fail(Error::from_errno(err).context(std::string(phrase)));
}

Status write_staged(int fd, std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (const int err = write_all_fd(fd, std::span(data, bytes.size())); err != 0)
    return system_failure(err, "write staged Thoughts export");
  if (const int err = fsync_fd(fd); err != 0)
    return system_failure(err, "flush staged Thoughts export");
  return {};
}

}  // namespace

Status write_thoughts_export_file(const fs::path& destination, std::string_view bytes) {
  const std::string name = destination.filename().string();
  // A path ending in a slash has an empty filename and is refused before anything is created.
  if (name.empty() || name == "." || name == "..") return fail(std::string(kMissingExportFilename));
  const fs::path directory =
      destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  fs::path staged;
  int fd = -1;
  // O_EXCL refuses a name already in use, and another random one is tried, up to 100 times; other
  // errors end the save at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    staged = directory / (std::string(kStagedExportPrefix) + random_alphanumerics(6));
    fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return system_failure(errno, "create staged Thoughts export");
  }
  if (fd < 0) return system_failure(EEXIST, "create staged Thoughts export");
  Status written = write_staged(fd, bytes);
  if (written) {
    if (auto moved = replace_file_atomically(staged, destination); !moved)
      written = system_failure(moved.error().sys_errno, "replace Thoughts export destination");
  }
  ::close(fd);
  // After a successful rename the staged name is gone, so only a failure leaves something to
  // remove.
  if (!written) ::unlink(staged.c_str());
  return written;
}

}  // namespace bq::thought_export
