#include "core/utils/markup_escape.h"

namespace bq {

void append_escaped_markup(std::string& out, std::string_view text, MarkupEscapes escapes) {
  // The text between the characters that are escaped is copied a run at a
  // time: most text holds none of them.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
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
    }
  }
  out.append(text.substr(run));
}

std::string escape_markup(std::string_view text, MarkupEscapes escapes) {
  std::string out;
  out.reserve(text.size());
  append_escaped_markup(out, text, escapes);
  return out;
}

std::string escape_html(std::string_view text) { return escape_markup(text); }

}  // namespace bq
