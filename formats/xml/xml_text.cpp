/*
 * Turns raw names and character data into usable text: names lose their prefix, and references are
 * resolved under strict or lenient rules that share predefined_entity() and
 * parse_char_reference(). unescape_strict() gives up on the first bad reference and serves
 * attribute values; decode_xml_text() tries it first and falls back to a more tolerant scan.
 * resolve_xml_reference() takes a single name, in the form a kReference event carries.
 */
#include "formats/xml/xml_text.h"

#include "core/utils/hex.h"
#include "formats/text/unicode.h"

namespace bq::formats::xml {
namespace {

using text::append_utf8;

std::optional<std::string_view> predefined_entity(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  return std::nullopt;
}

}  // namespace

std::string_view local_part(std::string_view qualified_name) {
  const std::size_t colon = qualified_name.find(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

std::string local_name(std::string_view qualified_name) {
  return text::ascii_lower(local_part(qualified_name));
}

// The name comes without '&' and ';', as in #65 or #x41, both of which give 'A'. Lenient mode also
// takes a capital X, one '+' before the digits and the value zero.
std::optional<char32_t> parse_char_reference(std::string_view name, bool lenient) {
  if (name.empty() || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (!digits.empty() && (digits[0] == 'x' || (lenient && digits[0] == 'X'))) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (lenient && !digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int d = hex_digit_value(c);
    // hex_digit_value() serves both bases, so the second test turns down a letter in a decimal
    // number.
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Testing after each digit keeps value within 32 bits before the next multiplication, so a
    // long digit string cannot overflow the 64-bit number.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  if (!lenient && value == 0) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<std::string> unescape_strict(std::string_view raw) {
  const std::size_t first = raw.find('&');
  if (first == std::string_view::npos) return std::string(raw);
  std::string out(raw.substr(0, first));
  for (std::size_t i = first; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const std::size_t semi = raw.find(';', i + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = raw.substr(i + 1, semi - i - 1);
    if (auto predefined = predefined_entity(name)) {
      out += *predefined;
    } else if (auto c = parse_char_reference(name, false)) {
      append_utf8(out, *c);
    } else {
      return std::nullopt;
    }
    i = semi + 1;
  }
  return out;
}

std::optional<std::string> find_attribute(const Event& tag, std::string_view name) {
  for (const Attribute& attr : tag.attributes) {
    // The first attribute with this local name decides; if its value has a bad reference, the
    // result is nullopt, just as for a missing attribute.
    if (local_part(attr.name) == name) return unescape_strict(attr.raw_value);
  }
  return std::nullopt;
}

std::optional<std::string> attribute_value(const Event& tag, std::string_view name) {
  for (const Attribute& attr : tag.attributes) {
    if (attr.name == name || local_part(attr.name) == name) return unescape_strict(attr.raw_value);
  }
  return std::nullopt;
}

std::string decode_xml_text(std::string_view raw) {
  if (auto strict = unescape_strict(raw)) return std::move(*strict);
  constexpr std::size_t kAbandonBytes = 32;
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const std::size_t name_start = i + 1;
    std::size_t j = name_start;
    bool abandoned = false;
    while (j < raw.size() && raw[j] != ';') {
      if (j - name_start >= kAbandonBytes) {
        abandoned = true;
        break;
      }
      ++j;
    }
    if (abandoned) {
      // The copy takes the '&', the 32 bytes after it and the byte that broke the limit, 34 in
      // total. A further '&' among them stays as written.
      out.append(raw.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    const std::string_view name = raw.substr(name_start, j - name_start);
    i = j < raw.size() ? j + 1 : raw.size();
    if (auto predefined = predefined_entity(name)) {
      out += *predefined;
    } else if (name == "nbsp") {
      out += ' ';
    } else if (!name.empty() && name[0] == '#') {
      if (auto c = parse_char_reference(name, true)) append_utf8(out, *c);
    } else {
      out += '&';
      out.append(name);
      out += ';';
    }
  }
  return out;
}

std::string resolve_xml_reference(std::string_view name) {
  std::string out;
  if (!name.empty() && name[0] == '#') {
    if (auto c = parse_char_reference(name, false)) {
      append_utf8(out, *c);
      return out;
    }
  }
  if (auto predefined = predefined_entity(name)) return std::string(*predefined);
  if (name == "nbsp") return " ";
  // An unresolved name is given back in its written form, so #xZZ becomes "&#xZZ;".
  out += '&';
  out.append(name);
  out += ';';
  return out;
}

std::optional<std::string> squeeze_whitespace(std::string_view text) {
  std::string out = text::collapse_unicode_whitespace(text);
  // Text that is empty or just white space gives no value, so a caller that gets a string need not
  // test it for emptiness.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace bq::formats::xml
