#include "core/services/text_epub/markdown_nesting_bound.h"

namespace bq::text_epub {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The length of the container marker at `at` (a '>', a bullet or an
// ordered list's number and its delimiter, followed by a blank or the end
// of the line, as a list marker must be), or 0 where none starts.
std::size_t marker_at(const std::string& text, std::size_t at) {
  const auto ends_marker = [&](std::size_t end) {
    return end >= text.size() || is_blank(text[end]) || text[end] == '\n' || text[end] == '\r';
  };
  if (at >= text.size()) return 0;
  const char c = text[at];
  if (c == '>') return 1;
  if ((c == '-' || c == '+' || c == '*') && ends_marker(at + 1)) return 1;
  std::size_t end = at;
  while (end < text.size() && end - at < 9 && is_digit(text[end])) ++end;
  if (end > at && end < text.size() && (text[end] == '.' || text[end] == ')') &&
      ends_marker(end + 1)) {
    return end + 1 - at;
  }
  return 0;
}

}  // namespace

void bound_container_nesting(std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t markers = 0;
    while (true) {
      // Up to three spaces may stand before a marker.
      std::size_t start = at;
      while (start < text.size() && start - at < 3 && text[start] == ' ') ++start;
      const std::size_t length = marker_at(text, start);
      if (length == 0) break;
      if (++markers > kMaxLineContainers) text.replace(start, length, length, ' ');
      at = start + length;
      if (at < text.size() && is_blank(text[at])) ++at;
    }
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

}  // namespace bq::text_epub
