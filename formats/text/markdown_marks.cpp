/*
 * Counts mark bytes in one pass and stops at the first past the bound, so a text with exactly
 * 524288 marks still reads as Markdown.
 */
#include "formats/text/markdown_marks.h"

namespace bq::formats::text {

bool markdown_reads_as_plain_text(std::string_view text) {
  std::size_t marks = 0;
  for (char c : text) {
    switch (c) {
      case '*':
      case '_':
      case '`':
      case '[':
      case ']':
      case '!':
      case '<':
      case '&':
      case '~':
      case '\\':
      case '|':
      case '\n':
        if (++marks > kMaxMarkdownMarks) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace bq::formats::text
