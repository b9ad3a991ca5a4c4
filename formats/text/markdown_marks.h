// The bound on what parsing a Markdown text may hold. The parser keeps a
// node of some 200 bytes for each emphasis, link, code span and run of text
// between them, and the converter some events for each: 2 MB of "*a* " took
// a gigabyte to import. A text of more marks than the bound is read as
// plain text, every character of it shown as written.
#pragma once

#include <cstddef>
#include <string_view>

namespace bq::formats::text {

// The marks (the characters that may open or close an inline element of
// Markdown, and line ends) a text read as Markdown may hold.
inline constexpr std::size_t kMaxMarkdownMarks = std::size_t{1} << 19;

// Whether `text` holds more than kMaxMarkdownMarks marks.
bool markdown_reads_as_plain_text(std::string_view text);

}  // namespace bq::formats::text
