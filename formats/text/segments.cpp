/*
 * Collapses whitespace, then cuts the text front to back, counting code points rather than bytes.
 * Each cut seeks a break character from the limit onward, then before it, and otherwise falls at
 * the limit itself. The break character stays with the piece it ends, where trimming drops it if
 * it is whitespace.
 */
#include "formats/text/segments.h"

#include "formats/text/unicode.h"

namespace bq::formats::text {
namespace {

bool is_break_char(char32_t c) {
  switch (c) {
    case U'.':
    case U'\u3002':
    case U'!':
    case U'\uFF01':
    case U'?':
    case U'\uFF1F':
    case U';':
    case U'\uFF1B':
    case U':':
    case U'\uFF1A':
    case U',':
    case U'\uFF0C':
    case U'\u3001':
    case U')':
    case U']':
    case U'}':
    case U'\uFF09':
    case U'\u3011':
    case U'\u300B':
      return true;
    default:
      return is_unicode_whitespace(c);
  }
}

}  // namespace

std::vector<std::string> split_text_segments(std::string_view text) {
  std::vector<std::string> segments;
  const std::string normalized = collapse_unicode_whitespace(text);
  if (normalized.empty()) return segments;
  const std::u32string chars = to_u32(normalized);
  if (chars.size() <= kSegmentChars) {
    segments.push_back(normalized);
    return segments;
  }
  std::size_t start = 0;
  const std::size_t n = chars.size();
  while (start < n) {
    const std::size_t end = start + kSegmentChars;
    std::size_t cut = n;
    if (end < n) {
      cut = end;
      bool found = false;
      // The last index tried is start + 12319 and the cut falls one past it, hence the 12320
      // maximum.
      for (std::size_t i = end; i < n && i < end + kSegmentSearchChars; ++i) {
        if (is_break_char(chars[i])) {
          cut = i + 1;
          found = true;
          break;
        }
      }
      // Starts at 1 because the forward loop already tried end. With a space at 11900 and none
      // ahead, k reaches 100 and cut becomes 11901.
      for (std::size_t k = 1; !found && k <= kSegmentSearchChars && end - k > start; ++k) {
        if (is_break_char(chars[end - k])) {
          cut = end - k + 1;
          found = true;
        }
      }
    }
    const std::string piece = from_u32(std::u32string_view(chars).substr(start, cut - start));
    const std::string_view trimmed = trim_unicode_whitespace(piece);
    if (!trimmed.empty()) segments.emplace_back(trimmed);
    start = cut;
  }
  return segments;
}

}  // namespace bq::formats::text
