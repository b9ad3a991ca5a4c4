/*
 * Converts cursor bytes to and from unpadded URL-safe base64 and reads a cursor's JSON array.
 * Encoding packs three bytes into four characters; decoding gathers six bits per character through
 * a lookup table built from the same alphabet, so the two directions agree. decode_cursor_array
 * adds a length limit before decoding and checks the JSON afterwards.
 */
#include "core/library/queries/cursor_codec.h"

#include <array>
#include <cstdint>

namespace bq::library::queries {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int8_t, 256> make_decode_table() {
  std::array<int8_t, 256> table{};
  // Filling with -1 marks characters outside the alphabet; a leftover 0 would read as "A".
  for (auto& v : table) v = -1;
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    // The cast matters where char is signed: a byte above 127 would give a negative index.
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr std::array<int8_t, 256> kDecodeTable = make_decode_table();

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  // One byte becomes two characters with four zero bits at the end, so "M" gives "TQ"; two bytes
  // become three characters with two zero bits.
  if (rest == 1) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t n =
        (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
  }
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  // A single leftover character holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("invalid base64url length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (const char ch : text) {
    const int8_t v = kDecodeTable[static_cast<unsigned char>(ch)];
    if (v < 0) return fail("invalid base64url character");
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // For "TQ" the values 19 and 16 make 1232 in 12 bits; shifting by 4 gives 77, "M", and the
    // four bits left are zero. "TR" would leave a 1 and is refused.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over after the last whole byte must be zero, so that every
  // byte sequence has exactly one text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("invalid base64url trailing bits");
  return out;
}

Result<nlohmann::json> decode_cursor_array(std::string_view text) {
  if (text.size() > kMaxCursorTextBytes) return fail("cursor is too long");
  const std::string bytes = BQ_TRY(base64url_decode(text));
  // With exceptions off, a parse error comes back as a discarded value.
  nlohmann::json value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("cursor is not valid JSON");
  if (!value.is_array()) return fail("cursor is not a JSON array");
  return value;
}

}  // namespace bq::library::queries
