// Signatures, record sizes and little-endian field access of the ZIP format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bq::formats::archive {

// Values are as le32() reads them, so the file holds the bytes in reverse: 0x04034B50 is stored as
// 50 4B 03 04.
inline constexpr std::uint32_t kLocalSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralSignature = 0x02014B50;
inline constexpr std::uint32_t kEocdSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
inline constexpr std::uint32_t kZip64RecordSignature = 0x06064B50;
// The first four bytes of the first segment of a split or spanned archive.
inline constexpr std::uint32_t kSpanningSignature = 0x08074B50;

// Sizes of the fixed parts only. Names, extra fields and comments follow them and must be added
// from the length fields.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEocdSize = 22;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64RecordSize = 56;
// 22 bytes of end record plus the longest possible comment.
inline constexpr std::uint64_t kMaxEocdSearch = 65'557;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;

// Reads byte by byte, so neither alignment nor the host's byte order matters. The caller must make
// sure that enough bytes are readable; 50 4B gives 0x4B50.
inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened before the shift, because a high byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
  return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}
inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

// parse_eocd() fills the fields by position, so their order here must stay the order in the file.
// The signature is not kept.
struct EocdRecord {
  std::uint16_t disk = 0;
  std::uint16_t cd_disk = 0;
  std::uint16_t entries_on_disk = 0;
  std::uint16_t total_entries = 0;
  std::uint32_t cd_size = 0;
  std::uint32_t cd_offset = 0;
  std::uint16_t comment_length = 0;

  // One marker value is enough. The count tested is entries_on_disk, not total_entries.
  bool needs_zip64() const {
    return cd_offset == 0xFFFFFFFFu || entries_on_disk == 0xFFFFu || cd_size == 0xFFFFFFFFu;
  }
};

// `p` points at the signature; 22 bytes must be readable.
inline EocdRecord parse_eocd(const std::uint8_t* p) {
  return EocdRecord{le16(p + 4),  le16(p + 6),  le16(p + 8), le16(p + 10),
                    le32(p + 12), le32(p + 16), le16(p + 20)};
}

// Writes exactly 22 bytes. A nonzero comment_length is written as it is, but the comment itself
// has to be appended by the caller.
inline std::vector<std::uint8_t> serialize_eocd(const EocdRecord& r) {
  std::vector<std::uint8_t> out;
  out.reserve(kEocdSize);
  put32(out, kEocdSignature);
  put16(out, r.disk);
  put16(out, r.cd_disk);
  put16(out, r.entries_on_disk);
  put16(out, r.total_entries);
  put32(out, r.cd_size);
  put32(out, r.cd_offset);
  put16(out, r.comment_length);
  return out;
}

// The last end record in `tail` whose 22 bytes and comment fit inside it.
inline std::optional<std::size_t> find_eocd_in_tail(std::span<const std::uint8_t> tail) {
  if (tail.size() < kEocdSize) return std::nullopt;
  // Counts down from the last position where 22 bytes fit, and the decrement inside the condition
  // lets position 0 be tried without wrapping. With a 30-byte tail it tries 8 down to 0.
  for (std::size_t pos = tail.size() - kEocdSize + 1; pos-- > 0;) {
    if (le32(tail.data() + pos) != kEocdSignature) continue;
    const std::size_t comment = le16(tail.data() + pos + 20);
    // A signature found by chance inside a comment is passed over when its supposed comment runs
    // past the end. Bytes left over after the comment are accepted.
    if (kEocdSize + comment <= tail.size() - pos) return pos;
  }
  return std::nullopt;
}

}  // namespace bq::formats::archive
