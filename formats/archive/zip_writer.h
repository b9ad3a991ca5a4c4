// The ZIP writer: entries are streamed into an open file in chunks (stored or
// deflated at a chosen level) with their CRC-32, and optionally their
// SHA-256, computed on the way; a name already written is refused. Sizes and
// offsets that reach 4 GiB are written as ZIP64. The local header of each
// entry is completed in place once the entry's bytes are written, so the
// file must be seekable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/utils/error.h"

namespace bq::formats::archive {

// MS-DOS date and time fields; the default is 1980-01-01 00:00:00.
struct ZipEntryTime {
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0x21;
};

// The fields of one entry's local and central headers.
struct ZipHeaderFields {
  std::string_view name;
  std::uint16_t version_made_by = 20;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  ZipEntryTime time;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0;
  // Sizes as 0xFFFFFFFF with a ZIP64 extra field; in the central header the
  // offset too when it does not fit 32 bits.
  bool zip64 = false;
};

void append_local_header(std::vector<std::uint8_t>& out, const ZipHeaderFields& fields);
void append_central_header(std::vector<std::uint8_t>& out, const ZipHeaderFields& fields);

struct ZipEntryOptions {
  // Deflate at `level` (0 to 9), else stored.
  bool deflate = true;
  int level = 1;
  ZipEntryTime time;
  // Also compute the SHA-256 of the entry's uncompressed bytes.
  bool sha256 = false;
  // Permissions of a regular Unix file (0644), recorded in the central
  // header as made on Unix; none leaves the attributes empty.
  std::optional<std::uint16_t> unix_mode;
};

// What finish_entry reports of the entry just written.
struct ZipEntrySummary {
  std::uint32_t crc32 = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  // 64 lower-case hex digits when asked for, else empty.
  std::string sha256;
};

class ZipFileWriter {
 public:
  // Values from this threshold up are written in ZIP64 form. The default is
  // what ZIP requires; a lower one lets tests reach ZIP64 with small files.
  static constexpr std::uint64_t kZip64Threshold = 0xFFFFFFFFull;

  // Writes to `fd` from its current position; the descriptor stays the caller's.
  ZipFileWriter(int fd, ZipEntryTime time, std::uint64_t zip64_threshold = kZip64Threshold);
  ~ZipFileWriter();
  ZipFileWriter(const ZipFileWriter&) = delete;
  ZipFileWriter& operator=(const ZipFileWriter&) = delete;

  // Starts an entry; `size_hint` is the expected number of uncompressed
  // bytes and decides whether the local header carries ZIP64 sizes. A name
  // already in the archive fails with "duplicate ZIP entry name: <name>".
  Status begin_entry(std::string_view name, const ZipEntryOptions& options,
                     std::uint64_t size_hint = 0);
  Status write_entry(std::span<const std::uint8_t> bytes);
  Result<ZipEntrySummary> finish_entry();

  // Whole entries in one call, deflated at level 9 or stored, at the
  // writer's time.
  Status add_stored(std::string_view name, std::string_view data);
  Status add_deflated(std::string_view name, std::string_view data);
  // Writes the central directory and end records.
  Status finish();

 private:
  struct OpenEntry;

  Status add(std::string_view name, std::string_view data, bool deflate);
  Status write(std::span<const std::uint8_t> bytes);
  Status write_pending_output();
  // Rewrites bytes of what was written, at an archive offset.
  Status patch(std::uint64_t at, std::span<const std::uint8_t> bytes);
  // Marks the writer unusable and gives the error back.
  tl::unexpected<Error> failed(Error error);

  int fd_;
  ZipEntryTime time_;
  std::uint64_t zip64_threshold_;
  // The file position of the archive's first byte.
  std::int64_t base_ = 0;
  std::uint64_t offset_ = 0;
  bool broken_ = false;
  std::unordered_set<std::string> name_set_;
  std::vector<std::string> names_;
  std::vector<ZipHeaderFields> entries_;
  std::unique_ptr<OpenEntry> open_;
};

}  // namespace bq::formats::archive
