// Bounds-checked big-endian reads from byte slices.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace bq::formats::mobi {

using ByteSpan = std::span<const std::uint8_t>;

// The bounds check compares offset with the size before subtracting, so the unsigned subtraction
// can't wrap for an offset past the end. With 3 bytes, offset 1 leaves 2 and is read; offset 2
// leaves 1 and gives nullopt.
inline std::optional<std::uint16_t> read_u16(ByteSpan bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

inline std::optional<std::uint32_t> read_u32(ByteSpan bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  return (static_cast<std::uint32_t>(bytes[offset]) << 24) |
         (static_cast<std::uint32_t>(bytes[offset + 1]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 8) |
         static_cast<std::uint32_t>(bytes[offset + 3]);
}

inline bool has_magic(ByteSpan bytes, std::uint64_t offset, std::string_view magic) {
  // An empty magic matches at every offset up to and including the size, since zero remaining
  // bytes are enough for it.
  if (offset > bytes.size() || bytes.size() - offset < magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (bytes[offset + i] != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

// The view borrows the bytes without copying, so their owner must outlive it.
inline std::string_view as_chars(ByteSpan bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline ByteSpan as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace bq::formats::mobi
