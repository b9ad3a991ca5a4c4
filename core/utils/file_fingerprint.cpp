/*
 * Asks the kernel for a file's identity and times through statx, and for plain sizes through stat.
 * Failures do not become errors: a fingerprint is then absent and a size counts as 0.
 */
#include "core/utils/file_fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace bq {

namespace {

std::optional<FileTime> file_time(int64_t seconds, int64_t nanoseconds) {
  // A nanosecond part outside one second gives no time at all rather than a wrong one.
  if (nanoseconds < 0 || nanoseconds > 999999999) return std::nullopt;
  return FileTime{seconds, static_cast<uint32_t>(nanoseconds)};
}

uint64_t size_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

std::optional<SourceFileFingerprint> source_fingerprint_of_path(const std::filesystem::path& path) {
  struct statx st {};
  const unsigned mask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  if (::statx(AT_FDCWD, path.c_str(), 0, mask, &st) != 0) return std::nullopt;
  if (!(st.stx_mask & STATX_TYPE) || !S_ISREG(st.stx_mode)) return std::nullopt;
  SourceFileFingerprint f;
  // Major number in the upper 32 bits, minor in the lower: 8 and 1 give 0x800000001.
  f.device = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  f.inode = st.stx_ino;
  f.size = st.stx_size;
  // stx_mask tells which fields the file system really filled in.
  if (st.stx_mask & STATX_MTIME) f.modified = file_time(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
  if (st.stx_mask & STATX_BTIME) f.created = file_time(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
  return f;
}

uint64_t database_file_size(const std::filesystem::path& database_path) {
  std::filesystem::path wal = database_path;
  // Appended to the whole name, so data.db gives data.db-wal.
  wal += "-wal";
  return size_of(database_path) + size_of(wal);
}

}  // namespace bq
