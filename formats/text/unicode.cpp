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

}  // namespace bq::formats::text
