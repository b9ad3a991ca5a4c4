/*
 * Turns raw XML text and reference names into the characters they stand for, through two
 * independent functions that keep no state.
 */
#include "core/services/publication/xml_text_events.h"

#include "core/utils/text.h"
#include "formats/xml/xml_text.h"

namespace bq::publication {

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Stepping over the '\n' of a pair keeps it from being written as a second newline.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string resolve_reference_text(std::string_view name) {
  if (auto c = formats::xml::parse_char_reference(name, false)) {
    std::string out;
    append_utf8(out, *c);
    return out;
  }
  // The match is case-sensitive, so "LT" falls through to "&LT;".
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  return "&" + std::string(name) + ";";
}

}  // namespace bq::publication
