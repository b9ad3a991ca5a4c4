// Hexadecimal text of bytes and the values of hex digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bq {

// Two lower-case hex digits per byte, high half first.
std::string hex_encode(std::span<const uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// The value of one hex digit of either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

}  // namespace bq
