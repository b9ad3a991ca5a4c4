/*
 * Converts between bytes and padded Base64 text, three bytes against four characters of six bits
 * each. Encoding cannot fail. Decoding checks the length, runs a fast loop over all groups but the
 * last, and leaves the rest to a slower loop that handles padding and reports the exact offset of
 * a bad byte.
 */
#include "core/utils/base64.h"

#include <fmt/format.h>

#include <array>

namespace bq {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte of the alphabet, -1 for every other byte: one look-up
// per character, since covers of several hundred kilobytes pass through here.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
  return values;
}();

// Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
int value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero: "A" is 0x410000, whose top two six-bit values are both 16,
    // giving "QQ==".
    uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::vector<uint8_t>> base64_decode(std::string_view text, Base64SpareBits spare) {
  if (text.size() % 4 != 0) return fail(fmt::format("invalid base64 length {}", text.size()));
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  // Every group but the last holds four characters of the alphabet.
  const size_t whole = text.empty() ? 0 : text.size() - 4;
  size_t i = 0;
  for (; i < whole; i += 4) {
    const int a = value_of(text[i]), b = value_of(text[i + 1]);
    const int c = value_of(text[i + 2]), d = value_of(text[i + 3]);
    // -1 has every bit set, so the OR is negative if one of the four is.
    if ((a | b | c | d) < 0) break;  // the group below names the offending byte
    const uint32_t group = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | d;
    out.push_back(static_cast<uint8_t>(group >> 16));
    out.push_back(static_cast<uint8_t>(group >> 8));
    out.push_back(static_cast<uint8_t>(group));
  }
  for (; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int v = 0;
      if (c == '=' && last && k >= 2) {
        ++padding;
      } else {
        // After a "=", only another "=" may follow.
        v = padding > 0 ? -1 : value_of(c);
        if (v < 0) return fail(fmt::format("invalid base64 byte at offset {}", i + k));
      }
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    // One "=" leaves two data bytes, two leave one, and the bits below them are spare. "QR=="
    // gives 0x411000, whose low 16 bits are not zero.
    if (spare == Base64SpareBits::kMustBeZero &&
        ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0))) {
      return fail("non-canonical base64 padding");
    }
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(group));
  }
  return out;
}

}  // namespace bq
