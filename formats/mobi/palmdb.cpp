/*
 * Locates the records of a PalmDB file and decodes the header fields of record 0, checking ranges
 * before values are used. read_palmdb_records fetches the fixed header and the table, then leaves
 * validation to parse_palmdb_records; the entries it returns are what read_palmdb_record loads.
 * parse_mobi_header and find_kf8_boundary work on record 0 already in memory. Structural damage
 * gives kInvalidMobi and an exceeded bound kLimitExceeded, so callers can tell the two apart.
 */
#include "formats/mobi/palmdb.h"

#include <algorithm>
#include <limits>

#include "formats/book_extractor/book_file.h"

namespace bq::formats::mobi {
namespace {

// All bits set marks an absent index, while 0 is returned as a real value. The caller must already
// know that the four bytes are inside the record, since the read is dereferenced unchecked.
std::optional<std::uint32_t> optional_index(ByteSpan record, std::uint64_t offset) {
  const std::uint32_t value = *read_u32(record, offset);
  if (value == 0xFFFFFFFFu) return std::nullopt;
  return value;
}

// A late field at record offset N is covered when header_length >= N - 12.
bool covers(const MobiHeader& h, std::uint64_t offset) { return h.header_length >= offset - 12; }

}  // namespace

bq::Result<std::vector<PalmRecord>> parse_palmdb_records(std::uint64_t record_count, ByteSpan table,
                                                         std::uint64_t file_length,
                                                         std::uint64_t min_first_offset,
                                                         std::uint64_t max_record_length) {
  if (record_count == 0) return mobi_fail(kInvalidMobi, "PalmDB has no records");
  // Keeps 8 * record_count from wrapping, which would let a short table pass the size check below.
  if (record_count > std::numeric_limits<std::uint64_t>::max() / 8) {
    return mobi_fail(kLimitExceeded, "PalmDB record table overflows");
  }
  if (table.size() < 8 * record_count) {
    return mobi_fail(kInvalidMobi, "PalmDB record table is truncated");
  }
  // An entry takes 8 bytes and its first 4 are the record's file offset; the rest is not used.
  auto offset_of = [&](std::uint64_t i) -> std::uint64_t { return *read_u32(table, 8 * i); };
  const std::uint64_t first = offset_of(0);
  // The first record may not start inside the table. Since the offsets below may not decrease,
  // this bound then holds for the later records too.
  if (first < min_first_offset || first > file_length) {
    return mobi_fail(kInvalidMobi, "first PalmDB record offset is invalid");
  }
  std::vector<PalmRecord> records;
  // The reservation is bounded by real input, because the table was shown to hold this many
  // entries.
  records.reserve(record_count);
  for (std::uint64_t i = 0; i < record_count; ++i) {
    const std::uint64_t start = offset_of(i);
    // The table stores no lengths: a record ends where the next begins and the last one at the end
    // of the file. Offsets 94 and 200 in a 250-byte file give lengths 106 and 50. Equal offsets
    // are allowed and make an empty record.
    const std::uint64_t end = i + 1 < record_count ? offset_of(i + 1) : file_length;
    if (end < start || end > file_length) {
      return mobi_fail(kInvalidMobi, "PalmDB record offsets are not monotonic");
    }
    if (end - start > max_record_length) {
      return mobi_fail(kLimitExceeded, "PalmDB record exceeds the configured limit");
    }
    records.push_back({start, end - start});
  }
  return records;
}

bq::Result<std::vector<PalmRecord>> read_palmdb_records(const archive::ArchiveSource& file,
                                                        std::uint64_t max_record_length) {
  const std::uint64_t size = file.length();
  if (size < kPalmHeaderSize) return mobi_fail(kInvalidMobi, "PalmDB header is truncated");
  const auto head = BQ_TRY(book_extractor::read_book_file_range(file, 0, kPalmHeaderSize));
  // The count is 16 bits wide, so the table read below is at most 524280 bytes. Two records put
  // the table's end at 78 + 16 = 94.
  const std::uint64_t count = *read_u16(head, 76);
  const std::uint64_t table_end = kPalmHeaderSize + 8 * count;
  if (size < table_end) return mobi_fail(kInvalidMobi, "PalmDB record table is truncated");
  const auto table = BQ_TRY(book_extractor::read_book_file_range(file, kPalmHeaderSize, 8 * count));
  return parse_palmdb_records(count, table, size, table_end, max_record_length);
}

bq::Result<std::vector<PalmRecord>> read_palmdb_records(ByteSpan file,
                                                        std::uint64_t max_record_length) {
  return read_palmdb_records(book_extractor::book_bytes_source(file), max_record_length);
}

bq::Result<std::vector<std::uint8_t>> read_palmdb_record(const archive::ArchiveSource& file,
                                                         const PalmRecord& record) {
  // Checked before the read, so an oversized record is refused without its bytes being loaded.
  if (record.length > kMaxHeldRecordBytes) {
    return mobi_fail(kLimitExceeded, "PalmDB record exceeds the configured limit");
  }
  return book_extractor::read_book_file_range(file, record.start, record.length);
}

bq::Result<MobiHeader> parse_mobi_header(ByteSpan r) {
  // The order of these size checks decides the message: under 14 bytes is a truncated field, 14 to
  // 19 a missing magic, and 20 to 23 with the magic a truncated field again.
  if (r.size() < 14) return mobi_fail(kInvalidMobi, "integer field is truncated");
  if (r.size() < 20 || !has_magic(r, 16, "MOBI")) {
    return mobi_fail(kInvalidMobi, "MOBI header magic is missing");
  }
  if (r.size() < 24) return mobi_fail(kInvalidMobi, "integer field is truncated");
  MobiHeader h;
  h.header_length = *read_u32(r, 20);
  // 116 is the least length that reaches the end of the flags at 128: 116 + 16 = 132. With the
  // range check below, this is what makes the unchecked reads up to that point valid.
  if (h.header_length < 116) return mobi_fail(kInvalidMobi, "MOBI header length is invalid");
  if (std::uint64_t{h.header_length} + 16 > r.size()) {
    return mobi_fail(kInvalidMobi, "MOBI header range is invalid");
  }
  // From here every field read lies inside header_length + 16 <= size.
  h.compression = *read_u16(r, 0);
  h.text_length = *read_u32(r, 4);
  h.text_record_count = *read_u16(r, 8);
  h.text_record_size = *read_u16(r, 10);
  h.encryption_type = *read_u16(r, 12);
  h.text_encoding = *read_u32(r, 28);
  h.file_version = *read_u32(r, 36);
  h.first_resource_record = *read_u32(r, 108);
  h.huff_record_offset = *read_u32(r, 112);
  h.huff_record_count = *read_u32(r, 116);
  h.exth_flags = *read_u32(r, 128);
  // Covering the field at 196 also covers the index at 192. In a shorter header the late fields
  // keep their defaults, so an absent index and an uncovered one look the same to the caller.
  if (covers(h, 196)) {
    h.fdst_index = optional_index(r, 192);
    h.fdst_count = *read_u32(r, 196);
  }
  if (covers(h, 240)) {
    h.extra_flags = *read_u32(r, 240);
    h.trailing_flags = static_cast<std::uint16_t>(h.extra_flags & 0xFFFF);
  }
  // The late fields are tested one by one, as a header may end between them: a length of 232
  // covers 244 but not 248, which needs 236.
  if (covers(h, 244)) h.ncx_index = optional_index(r, 244);
  if (covers(h, 248)) h.fragment_index = optional_index(r, 248);
  if (covers(h, 252)) h.skeleton_index = optional_index(r, 252);
  if (covers(h, 260)) h.guide_index = optional_index(r, 260);
  return h;
}

// Stricter than the metadata walk: a malformed record is an error here, not a quiet end. An empty
// optional means the block is sound as far as it was read but names no boundary.
bq::Result<std::optional<std::uint32_t>> find_kf8_boundary(ByteSpan exth) {
  if (!has_magic(exth, 0, "EXTH")) return mobi_fail(kInvalidMobi, "EXTH header magic is missing");
  if (exth.size() < 8) return mobi_fail(kInvalidMobi, "integer field is truncated");
  const std::uint64_t block_length = *read_u32(exth, 4);
  if (block_length < 12) return mobi_fail(kInvalidMobi, "EXTH header is too short");
  // With the length between 12 and the bytes present, the count at offset 8 can be read without a
  // check.
  if (block_length > exth.size()) return mobi_fail(kInvalidMobi, "EXTH range is invalid");
  const std::uint32_t count = *read_u32(exth, 8);
  std::optional<std::uint32_t> result;
  std::uint64_t pos = 12;
  for (std::uint32_t i = 0; i < std::min(count, kMaxExthRecords); ++i) {
    const auto type = read_u32(exth, pos);
    const auto length = read_u32(exth, pos + 4);
    if (!type || !length) return mobi_fail(kInvalidMobi, "integer field is truncated");
    if (*length < 8) return mobi_fail(kInvalidMobi, "EXTH record is too short");
    // Records must stay inside the block's declared length, even when record 0 has more bytes
    // after it.
    if (pos + *length > block_length) {
      return mobi_fail(kInvalidMobi, "EXTH record range is invalid");
    }
    // The last boundary record wins. One with fewer than 4 data bytes is passed over and leaves an
    // earlier value in place.
    if (*type == kExthKf8Boundary && *length >= 12) result = *read_u32(exth, pos + 8);
    pos += *length;
  }
  return result;
}

}  // namespace bq::formats::mobi
