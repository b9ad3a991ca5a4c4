// The record index of a MOBI/AZW3 book opened for reading: validation,
// rendition choice, the HUFF decoder and the magics of the resource records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/services/publication/publication_error.h"
#include "formats/archive/archive_source.h"
#include "formats/mobi/huff_cdic.h"
#include "formats/mobi/palmdb.h"

namespace bq::publication {

inline constexpr std::string_view kMobiTransformRevision = "mobi-transform-v1";
inline constexpr std::uint64_t kMobiSourceLimit = 2147483648ull;
inline constexpr std::uint64_t kMobiMaxRecordLength = 134217728;
inline constexpr std::uint64_t kMobiBatchSize = 32;

enum class MobiTextCompression { kStored, kPalmDoc, kHuffCdic };

struct MobiPublicationIndex {
  std::filesystem::path source_path;
  formats::archive::SourceFingerprint fingerprint;
  std::vector<formats::mobi::PalmRecord> records;
  std::uint64_t rendition_start = 0;
  std::uint64_t resource_start = 0;
  std::uint64_t text_record_count = 0;
  std::uint16_t trailing_flags = 0;
  MobiTextCompression compression = MobiTextCompression::kStored;
  std::optional<formats::mobi::HuffDecoder> huff;
};

// Validates the PalmDB and MOBI headers, chooses the rendition and prepares
// the text decoder once; no text is decompressed. Failures carry a code and a
// phase.
Result<MobiPublicationIndex> build_mobi_publication_index(const std::filesystem::path& source_path);

// The magic of every resource record, in order: its first min(4, size) bytes
// as lossy UTF-8 without leading byte-order marks ("io_error" / "magic"),
// with the source checked unchanged before and after.
Result<std::vector<std::string>> read_mobi_resource_magics(const MobiPublicationIndex& index);

Result<std::vector<std::uint8_t>> read_exact_at(const std::filesystem::path& path,
                                                std::uint64_t offset, std::uint64_t length);
Result<std::vector<std::uint8_t>> read_mobi_record(
    const std::filesystem::path& path, const std::vector<formats::mobi::PalmRecord>& records,
    std::uint64_t record_number);

struct MobiHeaderRecord {
  formats::mobi::MobiHeader header;
  std::optional<std::uint32_t> kf8_boundary;
};
Result<MobiHeaderRecord> read_mobi_header_record(std::span<const std::uint8_t> record);
Result<formats::mobi::HuffDecoder> load_huff_decoder(
    const std::filesystem::path& path, const std::vector<formats::mobi::PalmRecord>& records,
    std::uint64_t rendition_start, std::uint64_t huff_record_offset,
    std::uint64_t huff_record_count);
Status ensure_mobi_source_unchanged(const MobiPublicationIndex& index);

}  // namespace bq::publication
