// The bounded ZIP reader of every book container (EPUB, CBZ, FBZ) and of the
// ZIP archives a user imports.
//
// Usage:
//   namespace ar = bq::formats::archive;
//   auto index = ar::open_archive(path, ar::kDefaultArchiveLimits, /*book_mode=*/true);
//   if (!index) return ... index.error().with_code_prefix() ...;   // "code: message"
//   for (const ar::ArchiveEntry& e : index->entries()) { ... e.name ... }
//   if (const ar::ArchiveEntry* opf = ar::find_entry_by_name(*index, "OEBPS/content.opf")) {
//     auto bytes = ar::materialize_entry(*index, opf->index);   // size, limit and CRC checked
//   }
//   // Streaming into a writer with cancellation flags (each may be null):
//   ar::materialize_entry_to(*index, e.index, &owner_cancel, &request_cancel,
//                            [&](std::span<const std::uint8_t> chunk) -> bq::Status { ... });
//
// Book mode (book containers) repairs damaged archives and marks undecodable
// entries (ArchiveEntry::decode_error); strict mode (imports, with
// kImportArchiveLimits) refuses them. An ArchiveIndex is immutable and may be
// used from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/archive/archive_error.h"
#include "formats/archive/archive_source.h"

namespace bq::formats::archive {

class ZipDirectory;

enum class EntryCompression : std::uint8_t {
  stored = 0,
  deflate = 1,
  deflate64 = 2,
  unsupported = 3
};

struct ArchiveEntry {
  // In book mode the normalised name, in strict mode the decoded name.
  std::string name;
  // The raw (undecoded) name bytes as stored in the central directory.
  std::string raw_name;
  // Position in the ZIP reader's file list; strictly increasing along the table.
  std::uint64_t index = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t data_start = 0;
  std::uint32_t crc32 = 0;
  bool is_directory = false;
  EntryCompression compression = EntryCompression::stored;
  // Book mode only: "encrypted_archive" or "unsupported_compression".
  std::optional<std::string_view> decode_error;
};

class ArchiveIndex {
 public:
  struct Data;
  ArchiveIndex() = default;
  explicit ArchiveIndex(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

  const std::filesystem::path& path() const;
  // Absent for archives opened from memory.
  const std::optional<SourceFingerprint>& fingerprint() const;
  bool book_mode() const;
  const ArchiveLimits& limits() const;
  const ArchiveSource& source() const;
  const std::vector<ArchiveEntry>& entries() const;
  const std::unordered_map<std::string, std::uint64_t>& names() const;
  // Book mode only: lower-cased name to the one entry index, absent when ambiguous.
  const std::unordered_map<std::string, std::optional<std::uint64_t>>& folded_names() const;
  const ZipDirectory& zip() const;

 private:
  std::shared_ptr<const Data> data_;
};

// Opens and validates the archive at `path`. Errors have phase "open", "index"
// or "source".
bq::Result<ArchiveIndex> open_archive(const std::filesystem::path& path,
                                      const ArchiveLimits& limits, bool book_mode);
// The same over a byte buffer; such an index never reports "source_changed".
bq::Result<ArchiveIndex> open_archive_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                            const ArchiveLimits& limits, bool book_mode);

// Lookups return a pointer into the index, or null.
const ArchiveEntry* find_entry_by_name(const ArchiveIndex& index, std::string_view name);
const ArchiveEntry* find_entry_by_index(const ArchiveIndex& index, std::uint64_t entry_index);
const ArchiveEntry* find_entry_by_extension(const ArchiveIndex& index, std::string_view extension);

// "source_changed" (phase "source") when the file's fingerprint differs from
// the one taken at open; "io_error" (phase "source") when it cannot be read.
bq::Status ensure_source_unchanged(const ArchiveIndex& index);

// The error an undecodable entry gives when it is used, or nothing.
std::optional<bq::Error> entry_decode_error(const ArchiveEntry& entry);

// The entry's bytes, checked against the declared size, the per-entry output
// limit and the CRC-32, with the source checked before and after.
bq::Result<std::vector<std::uint8_t>> materialize_entry(const ArchiveIndex& index,
                                                        std::uint64_t entry_index);

// Receives the entry's bytes in order, in chunks of at most 64 KiB. A failure's
// display text becomes the "io_error" message.
using ChunkWriter = std::function<bq::Status(std::span<const std::uint8_t>)>;

// Copies one entry into `writer` under the same checks, stopping with
// "cancelled" when either flag (null: none) is raised. Returns the byte count.
bq::Result<std::uint64_t> materialize_entry_to(const ArchiveIndex& index, std::uint64_t entry_index,
                                               const std::atomic<bool>* owner_flag,
                                               const std::atomic<bool>* request_flag,
                                               const ChunkWriter& writer);
// Verifies the entry and discards its bytes; returns its length.
bq::Result<std::uint64_t> materialize_entry_cancellable(const ArchiveIndex& index,
                                                        std::uint64_t entry_index,
                                                        const std::atomic<bool>* owner_flag,
                                                        const std::atomic<bool>* request_flag);
// Writes the entry to a staging file beside `target` and renames it into place
// only when every check passed; on failure nothing is left at `target`.
bq::Result<std::uint64_t> materialize_entry_to_file(const ArchiveIndex& index,
                                                    std::uint64_t entry_index,
                                                    const std::filesystem::path& target,
                                                    const std::atomic<bool>* owner_flag,
                                                    const std::atomic<bool>* request_flag);

}  // namespace bq::formats::archive
