// The Markdown pieces of the Thoughts export: escaping user text, one-line
// headings, block quotes, time stamps at a fixed UTC offset, and the
// conversion of a note paragraph's rich-text HTML into Markdown. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::thought_export {

inline constexpr std::string_view kImageNotExportable =
    "image content cannot be exported as a standalone Markdown file";

// A backslash before each of \`*_{}[]<>#!|~; everything else unchanged.
std::string escape_markdown_text(std::string_view text);
// Unicode white-space runs collapsed to one space (none at the ends), escaped.
std::string collapse_markdown_line(std::string_view text);
// The escaped text with "> " before every line; empty text gives empty text.
std::string markdown_blockquote(std::string_view text);
// strftime-style patterns (%Y %m %d %H %M %S %z %:z %%) at a fixed offset;
// empty text for an instant outside the calendar's range.
std::string format_export_timestamp(int64_t unix_seconds, int32_t utc_offset_seconds,
                                    std::string_view pattern);

// Preformatted text and inline code get a backtick fence longer than any
// backtick run inside them, so their content stays literal.
Result<std::string> note_html_to_markdown(std::string_view html);

}  // namespace bq::thought_export
