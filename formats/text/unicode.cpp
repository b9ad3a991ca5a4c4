#include "formats/text/unicode.h"

namespace bq::formats::text {

Utf8Step utf8_step(std::string_view s, std::size_t pos) {
  const bq::Utf8Unit unit = bq::decode_utf8_at(s, pos);
  Utf8Step step{unit.code_point, unit.length, unit.valid, false};
  // An invalid unit that runs to the end of the input is a valid prefix cut
  // short, unless its lead byte alone is already invalid.
  if (!unit.valid && pos + unit.length == s.size() && unit.length >= 1) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    const bool lead = b0 >= 0xC2 && b0 <= 0xF4;
    step.truncated = lead && (unit.length > 1 || pos + 1 == s.size());
  }
  return step;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Step step = utf8_step(s, pos);
    out += step.value;
    pos += step.length;
  }
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace bq::formats::text
