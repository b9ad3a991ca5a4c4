// Test-only ZIP writer: builds small archives, well-formed or deliberately
// broken, in memory. Not part of bq_archive; link bq_archive_testing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bq::formats::archive::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes to_bytes(std::string_view text);
// Raw deflate (no zlib header) at the given level.
Bytes deflate_raw(std::span<const std::uint8_t> data, int level = 6);
std::uint32_t crc32_of(std::span<const std::uint8_t> data);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Bytes read_file(const std::filesystem::path& path);

struct ZipWriterEntry {
  std::string name;
  Bytes data;                    // uncompressed content
  std::uint16_t method = 0;      // 0 stored, 8 deflate (compressed here), other: `payload` as is
  std::optional<Bytes> payload;  // compressed bytes written instead of compressing `data`
  std::uint16_t flags = 0;
  std::uint16_t version_made_by = 20;
  std::uint32_t external_attributes = 0;
  // Overrides of the declared fields, written to both headers unless the
  // central_* override is also set.
  std::optional<std::uint32_t> crc32;
  std::optional<std::uint64_t> compressed_size;
  std::optional<std::uint64_t> uncompressed_size;
  std::optional<std::uint32_t> central_crc32;
  // Writes sizes as 0xFFFFFFFF with a ZIP64 extra field in both headers.
  bool zip64 = false;
};

struct ZipImage {
  Bytes bytes;
  std::vector<std::uint64_t> local_header_offsets;
  std::uint64_t central_directory_offset = 0;
  std::uint64_t central_directory_size = 0;
  std::uint64_t eocd_offset = 0;
};

class ZipWriter {
 public:
  ZipWriter& add(ZipWriterEntry entry);
  ZipWriter& add_stored(std::string name, std::string_view data);
  ZipWriter& add_deflated(std::string name, std::string_view data);
  ZipWriter& add_directory(std::string name);
  // Bytes written before the first local header (a self-extracting stub).
  ZipWriter& prefix(Bytes bytes);
  ZipWriter& comment(std::string text);
  // Writes ZIP64 end records (and 0xFFFF/0xFFFFFFFF in the 32-bit one).
  ZipWriter& zip64_end(bool on = true);
  // The count written in the end records (default: the number of entries).
  ZipWriter& declared_entry_count(std::uint64_t count);

  ZipImage finish() const;

 private:
  std::vector<ZipWriterEntry> entries_;
  Bytes prefix_;
  std::string comment_;
  bool zip64_end_ = false;
  std::optional<std::uint64_t> declared_count_;
};

// A fresh directory under the system temp directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, std::span<const std::uint8_t> bytes) const;

 private:
  std::filesystem::path path_;
};

// A minimal EPUB: a stored "mimetype" first, then the given entries deflated.
ZipImage make_epub(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace bq::formats::archive::testing
