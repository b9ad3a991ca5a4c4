// The limits of an archive read, the positioned byte source every read goes
// through (with the overlays of the book-mode repairs) and the fingerprint by
// which a source file that changes while it is open is detected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/archive/archive_error.h"

struct statx;

namespace bq::formats::archive {

struct ArchiveLimits {
  std::uint64_t max_source_bytes = 8ull << 30;
  std::uint64_t max_central_directory_bytes = 128ull << 20;
  std::uint64_t max_entries = 100'000;
  std::uint64_t max_entry_name_bytes = 8'192;
  std::uint64_t max_entry_output_bytes = 2ull << 30;
  std::uint64_t max_total_output_bytes = 16ull << 30;
  std::uint64_t ratio_check_threshold_bytes = 64ull << 20;
  std::uint64_t max_compression_ratio = 1'000;
  // Accepts entry names with ":" as their second character ("b:c.epub"), which
  // are refused by default because they read as a drive-letter prefix. Only
  // for callers that never use a stored name as a path.
  bool accept_drive_like_names = false;

  bool operator==(const ArchiveLimits&) const = default;
};

// The limits of every book path.
inline constexpr ArchiveLimits kDefaultArchiveLimits{};
// The limits of user-imported ZIP archives (always opened in strict mode).
inline constexpr ArchiveLimits kImportArchiveLimits{.max_entries = 4'096,
                                                    .max_total_output_bytes = 2ull << 30};

using Nanos = unsigned __int128;

struct SourceFingerprint {
  std::uint64_t size = 0;
  std::optional<Nanos> modified_ns;
  std::optional<Nanos> created_ns;  // only where the file system reports a birth time
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const SourceFingerprint&) const = default;
};

// From a file's metadata (statx with STATX_BASIC_STATS | STATX_BTIME).
SourceFingerprint file_fingerprint(const struct ::statx& st);
// Reads the metadata of `path` (following symbolic links); failures are
// "io_error" with the given phase.
bq::Result<SourceFingerprint> read_file_fingerprint(const std::filesystem::path& path,
                                                    std::string_view phase);

// Replaces the bytes of [offset, offset + bytes.size()) in the view of a source.
struct SourceOverlay {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// Positioned reads over an open file or a byte buffer.
class SourceFile {
 public:
  virtual ~SourceFile() = default;
  // Reads up to out.size() bytes at `offset`; 0 at the end of the data.
  // Failures carry the system error number.
  virtual bq::Result<std::size_t> read_at(std::uint64_t offset,
                                          std::span<std::uint8_t> out) const = 0;
  virtual std::uint64_t size() const = 0;
};

// Cheap to clone: clones share the file handle and the overlay, and each has
// its own position over positioned reads.
class ArchiveSource {
 public:
  ArchiveSource() = default;
  explicit ArchiveSource(std::shared_ptr<const SourceFile> file);

  struct Opened;
  // Opens `path` read-only and takes its fingerprint from the open handle.
  // Failures are "io_error" with phase "open".
  static bq::Result<Opened> open_file(const std::filesystem::path& path);
  static ArchiveSource from_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

  std::uint64_t length() const { return length_; }
  void set_length(std::uint64_t length) { length_ = length; }
  std::uint64_t position() const { return position_; }
  void seek(std::uint64_t position) { position_ = position; }
  const SourceOverlay* overlay() const { return overlay_.get(); }
  // Replaces any earlier overlay.
  void install_overlay(SourceOverlay overlay);
  std::uint64_t file_size() const;

  // Reads up to out.size() bytes at `offset`, never past length(); 0 at the
  // end. A read that starts below the overlay stops at the overlay.
  bq::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Reads at position() and advances it.
  bq::Result<std::size_t> read(std::span<std::uint8_t> out);
  // Fills all of `out` at `offset` or fails; `eof` is set when the end came first.
  bq::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out, bool* eof) const;

 private:
  std::shared_ptr<const SourceFile> file_;
  std::uint64_t length_ = 0;
  std::uint64_t position_ = 0;
  std::shared_ptr<const SourceOverlay> overlay_;
};

struct ArchiveSource::Opened {
  ArchiveSource source;
  SourceFingerprint fingerprint;
};

// Exactly `count` bytes at `offset`. The end of the source first is "archive
// structure is truncated" ("truncated_archive"); other failures "io_error";
// both of phase "index".
bq::Result<std::vector<std::uint8_t>> read_source_range(const ArchiveSource& source,
                                                        std::uint64_t offset, std::uint64_t count);


}  // namespace bq::formats::archive
