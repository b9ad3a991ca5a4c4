/*
 * Scans the text from left to right and builds a rewritten copy: sections that must stay as
 * written are copied up to their terminator, a '&' is looked up in the table and its reference
 * replaced, kept or escaped, and other text is copied in runs up to the next '<' or '&'. If
 * nothing had to change, the argument itself is handed back instead of the copy.
 */
#include "formats/xml/xhtml_entities.h"

#include <string_view>

#include "core/utils/hex.h"

namespace bq::formats::xml {
namespace {

struct NamedEntity {
  std::string_view name;
  std::string_view numeric;
};

constexpr NamedEntity kEntities[] = {
    {"nbsp", "&#160;"},   {"copy", "&#169;"},   {"reg", "&#174;"},    {"middot", "&#183;"},
    {"ndash", "&#8211;"}, {"mdash", "&#8212;"}, {"lsquo", "&#8216;"}, {"rsquo", "&#8217;"},
    {"ldquo", "&#8220;"}, {"rdquo", "&#8221;"}, {"bull", "&#8226;"},  {"hellip", "&#8230;"},
    {"trade", "&#8482;"},
};

// The window starts after the '&' and must hold the ';' as well, so a name of 38 bytes still
// counts and one of 39 has its '&' escaped.
constexpr std::size_t kSemicolonWindow = 39;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An empty string fails, which is what makes "&#;" and "&#x;" malformed.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Tests the form, not the meaning: an unknown name such as foo.bar-1 passes and stays as written,
// while #X41 fails because only a small x marks hexadecimal.
bool is_kept_reference(std::string_view name) {
  if (name.size() >= 2 && name[0] == '#' && name[1] == 'x')
    return all_of(name.substr(2), is_hex_digit);
  if (!name.empty() && name[0] == '#') return all_of(name.substr(1), is_digit);
  if (name.empty() || !is_ascii_letter(name[0])) return false;
  for (char c : name.substr(1)) {
    if (!is_ascii_letter(c) && !is_digit(c) && c != '-' && c != '.' && c != ':' && c != '_') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string xhtml_entity_to_numeric(std::string text) {
  // This is a view of text, so text must stay untouched until the scan is over.
  const std::string_view in(text);
  if (in.find('&') == std::string_view::npos || in.find("<!ENTITY") != std::string_view::npos) {
    return text;
  }
  std::string out;
  out.reserve(in.size() + 16);
  bool changed = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const std::string_view rest = in.substr(i);
    std::string_view terminator;
    std::size_t open_len = 0;
    if (rest.starts_with("<![CDATA[")) {
      terminator = "]]>";
      open_len = 9;
    } else if (rest.starts_with("<!--")) {
      terminator = "-->";
      open_len = 4;
    } else if (rest.starts_with("<?")) {
      terminator = "?>";
      open_len = 2;
    }
    if (!terminator.empty()) {
      // The terminator is searched from the section's first character.
      const std::size_t close = in.find(terminator, i + open_len);
      const std::size_t end =
          close == std::string_view::npos ? in.size() : close + terminator.size();
      out.append(in.substr(i, end - i));
      i = end;
      continue;
    }
    if (in[i] == '&') {
      const std::string_view window = in.substr(i + 1, kSemicolonWindow);
      const std::size_t semi = window.find(';');
      if (semi != std::string_view::npos && semi > 0) {
        const std::string_view name = window.substr(0, semi);
        bool replaced = false;
        for (const NamedEntity& e : kEntities) {
          if (e.name == name) {
            out.append(e.numeric);
            replaced = true;
            changed = true;
            break;
          }
        }
        if (replaced || is_kept_reference(name)) {
          if (!replaced) out.append(in.substr(i, semi + 2));
          i += semi + 2;
          continue;
        }
      }
      out.append("&amp;");
      changed = true;
      ++i;
      continue;
    }
    // Starting at i + 1 steps over a '<' that opens an ordinary tag, so the run is at least one
    // byte long and the loop advances.
    const std::size_t next = in.find_first_of("<&", i + 1);
    const std::size_t end = next == std::string_view::npos ? in.size() : next;
    out.append(in.substr(i, end - i));
    i = end;
  }
  if (!changed) return text;
  return out;
}

}  // namespace bq::formats::xml
