#include "core/utils/markup_escape.h"

namespace bq {

void append_escaped_markup(std::string& out, std::string_view text, MarkupEscapes escapes) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (escapes.quote) {
          out += "&quot;";
        } else {
          out.push_back(c);
        }
        break;
      case '\'':
        if (escapes.apostrophe.empty()) {
          out.push_back(c);
        } else {
          out += escapes.apostrophe;
        }
        break;
      default:
        out.push_back(c);
    }
  }
}

std::string escape_markup(std::string_view text, MarkupEscapes escapes) {
  std::string out;
  out.reserve(text.size());
  append_escaped_markup(out, text, escapes);
  return out;
}

std::string escape_html(std::string_view text) { return escape_markup(text); }

}  // namespace bq
