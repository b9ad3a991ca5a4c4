// UTF-8 reading and writing and the Unicode White_Space rules shared by the
// text decoders and extractors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bq::formats::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// One step of a UTF-8 walk from `pos`.
struct Utf8Step {
  char32_t value = 0;      // the character, or U+FFFD for an invalid sequence
  std::size_t length = 0;  // bytes consumed: the sequence, or its maximal valid prefix (at least 1)
  bool valid = false;
  bool truncated = false;  // a valid prefix that the end of the input cut short
};
Utf8Step utf8_step(std::string_view s, std::size_t pos);

bool is_valid_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t c);
// Invalid sequences become one U+FFFD per maximal invalid subpart.
std::string utf8_lossy(std::string_view s);
// Unicode scalar values of a text; an invalid sequence counts as one.
std::size_t utf8_length(std::string_view s);
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

// Removes Unicode whitespace at both ends.
std::string_view trim_unicode_whitespace(std::string_view s);
// The pieces between runs of Unicode whitespace, empty pieces dropped.
std::vector<std::string_view> split_unicode_whitespace(std::string_view s);
// The pieces joined with single U+0020 spaces.
std::string collapse_unicode_whitespace(std::string_view s);

std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace bq::formats::text
