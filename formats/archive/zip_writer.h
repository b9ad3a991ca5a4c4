// A small ZIP writer: stored and deflated entries with one settable entry
// time, written straight to an open file. No ZIP64: archives stay below 4 GiB.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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
  // Sizes as 0xFFFFFFFF with a ZIP64 extra field.
  bool zip64 = false;
};

void append_local_header(std::vector<std::uint8_t>& out, const ZipHeaderFields& fields);
void append_central_header(std::vector<std::uint8_t>& out, const ZipHeaderFields& fields);

std::uint32_t zip_crc32(std::span<const std::uint8_t> data);
Result<std::vector<std::uint8_t>> zip_deflate_raw(std::span<const std::uint8_t> data, int level);

class ZipFileWriter {
 public:
  // Writes to `fd` from its current position; the descriptor stays the caller's.
  ZipFileWriter(int fd, ZipEntryTime time) : fd_(fd), time_(time) {}

  Status add_stored(std::string_view name, std::string_view data);
  Status add_deflated(std::string_view name, std::string_view data);
  // Writes the central directory and end record.
  Status finish();

 private:
  Status add(std::string_view name, std::string_view data, bool deflate);
  Status write(std::span<const std::uint8_t> bytes);

  int fd_;
  ZipEntryTime time_;
  std::uint64_t offset_ = 0;
  std::vector<std::string> names_;
  std::vector<ZipHeaderFields> entries_;
};

}  // namespace bq::formats::archive
