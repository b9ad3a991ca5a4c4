// The PalmDB container of MOBI-family books: the record table, the MOBI
// header of record 0 and the KF8 boundary named in the EXTH block.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/archive/archive_source.h"
#include "formats/mobi/bytes.h"
#include "formats/mobi/mobi_error.h"

namespace bq::formats::mobi {

inline constexpr std::uint64_t kPalmHeaderSize = 78;
inline constexpr std::uint16_t kCompressionNone = 1;
inline constexpr std::uint16_t kCompressionPalmDoc = 2;
inline constexpr std::uint16_t kCompressionHuffCdic = 17480;
inline constexpr std::uint32_t kExthFlag = 0x40;
inline constexpr std::uint32_t kExthKf8Boundary = 121;
// The most EXTH records one header is read for (the reader keeps as many):
// a header of a million short records would make a million authors.
inline constexpr std::uint32_t kMaxExthRecords = 4096;
// The most of one record that a reader takes into memory at once.
inline constexpr std::uint64_t kMaxHeldRecordBytes = 134217728;  // 128 MiB

struct PalmRecord {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const PalmRecord&) const = default;
};

struct MobiHeader {
  std::uint16_t compression = 0;
  std::uint32_t text_length = 0;
  std::uint16_t text_record_count = 0;
  std::uint16_t text_record_size = 0;
  std::uint16_t encryption_type = 0;
  std::uint32_t header_length = 0;
  std::uint32_t text_encoding = 0;
  std::uint32_t file_version = 0;
  std::uint32_t first_resource_record = 0;
  std::uint32_t huff_record_offset = 0;
  std::uint32_t huff_record_count = 0;
  std::uint32_t exth_flags = 0;
  std::optional<std::uint32_t> fdst_index;
  std::uint32_t fdst_count = 0;
  std::uint32_t extra_flags = 0;
  std::uint16_t trailing_flags = 0;
  std::optional<std::uint32_t> ncx_index;
  std::optional<std::uint32_t> fragment_index;
  std::optional<std::uint32_t> skeleton_index;
  std::optional<std::uint32_t> guide_index;
};

// `table` is the file from offset 78 on.
bq::Result<std::vector<PalmRecord>> parse_palmdb_records(std::uint64_t record_count, ByteSpan table,
                                                         std::uint64_t file_length,
                                                         std::uint64_t min_first_offset,
                                                         std::uint64_t max_record_length);

// The caller's first steps on a file: the 78-byte header, the table's size,
// then parse_palmdb_records with the table's end as minimum offset.
bq::Result<std::vector<PalmRecord>> read_palmdb_records(const archive::ArchiveSource& file,
                                                        std::uint64_t max_record_length);
// The same over a whole file in memory.
bq::Result<std::vector<PalmRecord>> read_palmdb_records(ByteSpan file,
                                                        std::uint64_t max_record_length);

// One record of a parsed table, read from the file; a record above
// kMaxHeldRecordBytes is "PalmDB record exceeds the configured limit"
// ("limit_exceeded").
bq::Result<std::vector<std::uint8_t>> read_palmdb_record(const archive::ArchiveSource& file,
                                                         const PalmRecord& record);

bq::Result<MobiHeader> parse_mobi_header(ByteSpan record0);

// `exth` begins at the "EXTH" magic and runs to the end of record 0.
bq::Result<std::optional<std::uint32_t>> find_kf8_boundary(ByteSpan exth);

}  // namespace bq::formats::mobi
