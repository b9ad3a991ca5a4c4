// UTF-8 decoding, Unicode white space (the White_Space property) and ASCII
// case folding. Invalid UTF-8 never fails: each maximal ill-formed
// subsequence is one unit of its own (shown as U+FFFD) that is not white space.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

struct Utf8Unit {
  char32_t code_point = 0;  // kReplacementChar for an ill-formed unit
  size_t length = 0;        // bytes taken, at least 1 when any input is left
  bool valid = false;
};

// Decodes the unit starting at `pos`. Overlong forms, surrogates, values
// above U+10FFFF and truncated sequences are ill-formed.
Utf8Unit decode_utf8_at(std::string_view text, size_t pos);

// decode_utf8_at for scans, `pos` inside `text`: ASCII and the well-formed
// three-byte units whose lead byte admits any continuation (most CJK text)
// are decoded in place, everything else by the general decoder.
inline Utf8Unit decode_utf8_in_scan(std::string_view text, size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  if (((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) && pos + 2 < text.size()) {
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    const auto b2 = static_cast<unsigned char>(text[pos + 2]);
    if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80)
      return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)), 3,
              true};
  }
  return decode_utf8_at(text, pos);
}

// The code point of the unit at `bytes`, of which four bytes may be read,
// when it is a three-byte unit led by E4 to E9 (U+4000 to U+9FFF, the
// unified ideographs and the extension before them), which is well formed
// with any two continuation bytes and never white space; 0 for any other.
// One load and one mask, for the loops that walk runs of Chinese text.
inline char32_t cjk_unit_at(const unsigned char* bytes) {
  uint32_t w;
  std::memcpy(&w, bytes, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  // A lead of three bytes (1110xxxx) and two continuations (10xxxxxx).
  if ((w & 0x00C0C0F0u) != 0x008080E0u) return 0;
  const uint32_t lead = w & 0x0Fu;
  if (lead < 4 || lead > 9) return 0;
  return static_cast<char32_t>((lead << 12) | ((w & 0x3F00u) >> 2) | ((w >> 16) & 0x3Fu));
}

// The end of the run of units cjk_unit_at accepts from `pos` on, each with
// four bytes of the `size` to read: the first position `pos + 3k` whose unit
// has not, or has fewer bytes left. With `starts`, the start of every unit
// of the run is written there in turn, which must have room for eight more
// (written over, past the run). On processors with AVX2 eight units are
// tested at once.
size_t cjk_run_end(const unsigned char* bytes, size_t pos, size_t size, size_t* starts = nullptr);
// The same one unit at a time, as on any processor.
size_t cjk_run_end_by_unit(const unsigned char* bytes, size_t pos, size_t size,
                           size_t* starts = nullptr);

// The first position of `part` in `text`, as text.find(part) gives it,
// through glibc's memmem: a search by the first byte stops at nearly every
// character of Chinese text, whose characters share a few lead bytes.
inline size_t find_bytes(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  const void* at = ::memmem(text.data(), text.size(), part.data(), part.size());
  return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data())
            : std::string_view::npos;
}

// Decodes the unit that ends just before `end` (for scanning backwards).
Utf8Unit decode_utf8_before(std::string_view text, size_t end);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed unit replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 form of `code_point` (a surrogate or out-of-range value
// becomes U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

// UTF-16 little-endian bytes (as some tools store secrets) as UTF-8; none
// for an odd length or an unpaired surrogate.
std::optional<std::string> utf16le_to_utf8(std::string_view bytes);

bool is_unicode_whitespace(char32_t code_point);

// A control character (category Cc): U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
// Whether any well-formed unit of the text is a control character.
bool has_control_character(std::string_view text);

// Removes Unicode white space at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);
std::string_view trim_unicode_whitespace_start(std::string_view text);
std::string_view trim_unicode_whitespace_end(std::string_view text);

// The text without Unicode white space at either end; none when there is no
// text or it is blank.
std::optional<std::string> trimmed_or_none(std::optional<std::string_view> text);

// True when the text is empty or holds only Unicode white space.
bool is_blank(std::string_view text);

// The pieces between runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// The words of `text` joined by single spaces (U+0020).
std::string collapse_unicode_whitespace(std::string_view text);

// Number of units (scalar values; each ill-formed unit counts one).
size_t utf8_length(std::string_view text);

// The full Unicode lower-case mapping (one character may become several;
// a final capital sigma becomes the final small sigma). Ill-formed UTF-8
// becomes U+FFFD.
std::string unicode_lowercase(std::string_view text);
// Whether the lower case of `text` holds the lower case of `part`.
bool lowercase_contains(std::string_view text, std::string_view part);

// The first `count` units of `text`, never cutting a sequence in half.
std::string_view utf8_prefix(std::string_view text, size_t count);

// "A" to "Z" become "a" to "z"; every other byte stays as it is, whatever the
// locale.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);

// Equal once both sides are ASCII lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace bq
