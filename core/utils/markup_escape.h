// Escaping of text for HTML and XML: "&", "<" and ">" always, quotes only
// where the caller's output needs them.
#pragma once

#include <string>
#include <string_view>

namespace bq {

struct MarkupEscapes {
  // '"' becomes "&quot;".
  bool quote = false;
  // What '\'' becomes ("&apos;", "&#39;", ...); empty keeps it as it is.
  std::string_view apostrophe;
};

void append_escaped_markup(std::string& out, std::string_view text, MarkupEscapes escapes = {});
std::string escape_markup(std::string_view text, MarkupEscapes escapes = {});

// Escapes "&", "<" and ">" only; quotes stay as they are.
std::string escape_html(std::string_view text);

}  // namespace bq
