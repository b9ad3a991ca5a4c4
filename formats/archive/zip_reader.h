// The ZIP reader underneath the archive index: parses the end records and the
// central directory of an ArchiveSource, reads local headers and opens the
// decoding readers (stored, deflate, Deflate64) with their CRC-32 check. It
// reports what it finds; the archive index decides what is acceptable.
//
// The reader's errors carry an archive code: "io_error", "encrypted_archive"
// (a file that needs a password), "unsupported_compression", "limit_exceeded"
// (the reader's own bounds on what it parses) or "invalid_archive" for any
// other fault, which the index and materialisation replace with their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive_source.h"
#include "formats/archive/decode_failure.h"

namespace bq::formats::archive {

inline constexpr std::string_view kPasswordRequired = "Password required to decrypt file";

struct ZipFile {
  std::string raw_name;
  std::string name;  // decoded (UTF-8 or code page 437)
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
  bool is_symlink = false;
  // Absolute offset of the local header in the source.
  std::uint64_t header_offset = 0;
  bool encrypted() const { return (flags & 1u) != 0; }
};

struct ZipReaderLimits {
  std::uint64_t max_entries;
  std::uint64_t max_central_directory_bytes;
};

class ZipDirectory {
 public:
  // Parses the end records and the central directory. Files whose decoded
  // names repeat collapse into one (the first position, the last record).
  static bq::Result<ZipDirectory> open(const ArchiveSource& source, const ZipReaderLimits& limits);

  std::size_t file_count() const { return files_.size(); }
  // Records listed in the central directory, repeated names included.
  std::uint64_t listed_count() const { return listed_; }
  // The end records name a disk other than the first.
  bool spans_disks() const { return spans_disks_; }
  const ZipFile& file(std::size_t i) const { return files_[i]; }
  // Bytes prepended before the archive (normally 0).
  std::uint64_t archive_start_offset() const { return archive_start_; }
  // Where the central directory was found.
  std::uint64_t central_directory_start() const { return central_directory_start_; }

  // Reads the local header of file i; returns the offset of its first data byte.
  bq::Result<std::uint64_t> data_start(const ArchiveSource& source, std::size_t i) const;

 private:
  std::vector<ZipFile> files_;
  std::uint64_t archive_start_ = 0;
  std::uint64_t central_directory_start_ = 0;
  std::uint64_t listed_ = 0;
  bool spans_disks_ = false;
};

// Reads an entry's data, decoded, verifying its CRC-32 when the stream ends.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  virtual DecodeResult read(std::span<std::uint8_t> out) = 0;
};

// Opens the decoding reader of file i over a clone of `source`.
bq::Result<std::unique_ptr<EntryReader>> open_entry_reader(const ZipDirectory& zip,
                                                           const ArchiveSource& source,
                                                           std::size_t i);

}  // namespace bq::formats::archive
