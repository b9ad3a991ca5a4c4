// The identity of a regular file as the file system reports it, and the size
// of a database together with its write-ahead log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace bq {

struct FileTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

struct SourceFileFingerprint {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  std::optional<FileTime> modified;
  // Present only when the file system reports a birth time.
  std::optional<FileTime> created;
  bool operator==(const SourceFileFingerprint&) const = default;
};

// Follows symbolic links; none for anything but a regular file.
std::optional<SourceFileFingerprint> source_fingerprint_of_path(const std::filesystem::path& path);

// The database file plus its "-wal" file; a file that cannot be examined
// counts as 0.
uint64_t database_file_size(const std::filesystem::path& database_path);

}  // namespace bq
