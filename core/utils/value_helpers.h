// Small value operations used everywhere: the Unix clock, hex, HTML escaping,
// random identifiers, text lists and the blocked-status test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bq {

// Whole seconds since 1970-01-01 UTC; 0 for a clock that reads earlier.
uint64_t unix_now_secs();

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

// Escapes "&", "<" and ">" only; quotes stay as they are.
std::string escape_html(std::string_view text);

// A random version-4 UUID: 36 lower-case characters, 8-4-4-4-12.
std::string new_uuid_string();

// True for 36 characters in the form new_uuid_string gives: lower-case hex
// digits in groups of 8-4-4-4-12 joined by "-".
bool is_lower_uuid(std::string_view text);

// Trims Unicode white space from every element, drops empty ones, sorts by
// bytes and keeps each value once.
void normalize_string_list(std::vector<std::string>& values);

// Adds `from` to `into` and leaves `into` normalized as above: the same list
// as normalizing both together, in time linear in the longer one, so that
// growing a long list a few values at a time stays cheap.
void merge_string_lists(std::vector<std::string>& into, std::vector<std::string> from);

// True when the trimmed text is "blocked" in any ASCII case.
bool is_blocked_status(std::string_view status);

}  // namespace bq
