/*
 * Turns floats, strings and parsed JSON values into text, appending to the caller's string and
 * leaving what it already holds. Floats share one path: a value is reduced to its shortest digits
 * and an exponent, then a rule of the chosen format picks the decimal or the exponential layout.
 * The compact and debug writers are recursive templates, so the sorted and the insertion-ordered
 * nlohmann types share one body and keep their own key order. The pretty printer lays out
 * non-empty containers and hands everything else to the compact writer.
 */
#include "core/json/text_format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/utils/text.h"

namespace bq::json {
namespace {

// The shortest round-trip digits of a finite, non-zero |value| and the
// decimal exponent of the first digit (value = 0.d1d2... * 10^(exp + 1)).
struct Digits {
  // Not null-terminated; `len` bounds it. The shortest form of a double needs at most 17 digits.
  char buf[32];
  int len = 0;
  int exp = 0;
};

// Takes the output of std::to_chars apart: 123.456 prints as "1.23456e+02", which gives the digits
// 123456, len 6 and exp 2. The sign is dropped, so the caller has to write it.
Digits shortest_digits(double value) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
  Digits d;
  const char* p = text;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.buf[d.len++] = *p;
  }
  if (p < r.ptr) {
    ++p;
    // std::from_chars accepts a minus sign but no plus, so the plus must be skipped for the
    // exponent to parse.
    if (p < r.ptr && *p == '+') ++p;
    std::from_chars(p, r.ptr, d.exp);
  }
  while (d.len > 1 && d.buf[d.len - 1] == '0') --d.len;
  return d;
}

// Has to run before the digits are taken, since std::to_chars writes letters for these values.
bool non_finite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

void append_decimal(std::string& out, const Digits& d) {
  const int point = d.exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(d.buf, static_cast<size_t>(d.len));
  } else if (point >= d.len) {
    out.append(d.buf, static_cast<size_t>(d.len));
    out.append(static_cast<size_t>(point - d.len), '0');
    // Keeps a whole float a float when the text is read back; a bare "1" would return as an
    // integer.
    out += ".0";
  } else {
    out.append(d.buf, static_cast<size_t>(point));
    out += '.';
    out.append(d.buf + point, static_cast<size_t>(d.len - point));
  }
}

void append_exponential(std::string& out, const Digits& d) {
  out += d.buf[0];
  if (d.len > 1) {
    out += '.';
    out.append(d.buf + 1, static_cast<size_t>(d.len - 1));
  }
  out += 'e';
  // std::to_string adds no plus sign and no padding: the digits 15 with exp -7 give "1.5e-7", and
  // 1e16 stays "1e16".
  out += std::to_string(d.exp);
}

// The escapes that the JSON and the debug forms share; null for any other
// byte.
const char* short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    default:
      return nullptr;
  }
}

// The shortest round-trip form of `value`; `use_decimal(digits, value)`
// chooses between the decimal and the exponential form of a finite, non-zero
// value.
template <class UseDecimal>
void append_shortest(std::string& out, double value, UseDecimal use_decimal) {
  if (non_finite(out, value)) return;
  // Tests the sign bit because -0.0 < 0 is false, yet the result must be "-0.0".
  if (std::signbit(value)) out += '-';
  // Zero leaves early: the debug rule would send it to the exponential form, as 0 is below 1e-4.
  if (value == 0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(value);
  if (use_decimal(d, value)) {
    append_decimal(out, d);
  } else {
    append_exponential(out, d);
  }
}

}  // namespace

void append_float(std::string& out, double value) {
  append_shortest(out, value, [](const Digits& d, double) {
    // 0.00001 has exp -5, so kk is -4 and it stays decimal; 1e-6 gives -5 and turns exponential.
    // At the top, 1e15 gives 16 and is the last power of ten written out.
    const int kk = d.exp + 1;
    return kk > -5 && kk <= 16;
  });
}

void append_debug_float(std::string& out, double value) {
  append_shortest(out, value, [](const Digits&, double v) {
    // The lower bound is one power of ten above that of append_float: 0.00001 becomes "1e-5" here.
    const double magnitude = std::fabs(v);
    return magnitude >= 1e-4 && magnitude < 1e16;
  });
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // First byte not yet copied. Plain runs are copied in one piece when an escape or the end is
  // reached.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // Ill-formed UTF-8 becomes U+FFFD so that the output is always JSON.
      const Utf8Unit unit = decode_utf8_at(text, i);
      if (!unit.valid) {
        out.append(text.data() + start, i - start);
        out += "\xEF\xBF\xBD";
        // Skips the whole bad unit, so its bytes become a single replacement character.
        start = i + unit.length;
      }
      // The loop's own ++i steps over the last byte of the unit.
      i += unit.length - 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + start, i - start);
    start = i + 1;
    if (const char* escape = short_escape(c)) {
      out += escape;
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (const char* escape = short_escape(c)) {
      out += escape;
    } else if (c == '\0') {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += ch;
    }
  }
  out += '"';
}

namespace {

template <class J>
void append_value(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        append_value(out, e);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string:
      append_json_string(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      const double d = v.template get<double>();
      if (std::isfinite(d)) {
        append_float(out, d);
      } else {
        // JSON has no NaN or infinity, so the words of append_float would make the output
        // unparsable.
        out += "null";
      }
      break;
    }
    default:
      out += "null";
      break;
  }
}

void pad(std::string& out, int level) { out.append(static_cast<size_t>(level) * 4, ' '); }

// With `ml` each member ends in a comma, the last one included; on one line commas stand only
// between members. `ind` is the level of the line the value starts on, so the closing bracket
// lines up with that line.
template <class J>
void append_debug(std::string& out, const J& v, bool ml, int ind) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += "Object {";
      if (v.empty()) {
        out += '}';
        break;
      }
      if (ml) out += '\n';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (ml) {
          pad(out, ind + 1);
        } else if (!first) {
          out += ", ";
        }
        first = false;
        append_debug_string(out, it.key());
        out += ": ";
        append_debug(out, it.value(), ml, ind + 1);
        if (ml) out += ",\n";
      }
      if (ml) pad(out, ind);
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += "Array [";
      if (v.empty()) {
        out += ']';
        break;
      }
      if (ml) out += '\n';
      bool first = true;
      for (const auto& e : v) {
        if (ml) {
          pad(out, ind + 1);
        } else if (!first) {
          out += ", ";
        }
        first = false;
        append_debug(out, e, ml, ind + 1);
        if (ml) out += ",\n";
      }
      if (ml) pad(out, ind);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string:
      out += "String(";
      append_debug_string(out, v.template get_ref<const std::string&>());
      out += ')';
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "Bool(true)" : "Bool(false)";
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      out += "Number(";
      // Uses the canonical number form, not append_debug_float: 0.00001 shows as Number(0.00001),
      // infinity as Number(null).
      append_value(out, v);
      out += ')';
      break;
    default:
      out += "Null";
      break;
  }
}

}  // namespace

void append_json_value(std::string& out, const nlohmann::json& value) { append_value(out, value); }
void append_json_value(std::string& out, const nlohmann::ordered_json& value) {
  append_value(out, value);
}

std::string write_json(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string write_json(const nlohmann::ordered_json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

// The first line gets no indent because the caller has already written what precedes the value;
// only the lines after it depend on `level`.
void append_pretty_json(std::string& out, const nlohmann::ordered_json& value, int level) {
  const auto indent = [&](int n) { out.append(static_cast<size_t>(n) * 2, ' '); };
  if (value.is_object() && !value.empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ",\n";
      first = false;
      indent(level + 1);
      append_json_string(out, key);
      out += ": ";
      append_pretty_json(out, member, level + 1);
    }
    out += '\n';
    indent(level);
    out += '}';
  } else if (value.is_array() && !value.empty()) {
    out += "[\n";
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ",\n";
      indent(level + 1);
      append_pretty_json(out, value[i], level + 1);
    }
    out += '\n';
    indent(level);
    out += ']';
  } else {
    // Empty containers must end up here, since the branches above would spread their brackets over
    // two lines.
    append_value(out, value);
  }
}

void append_debug_value(std::string& out, const nlohmann::json& value, bool multiline, int indent) {
  append_debug(out, value, multiline, indent);
}

void append_debug_value(std::string& out, const nlohmann::ordered_json& value, bool multiline,
                        int indent) {
  append_debug(out, value, multiline, indent);
}

std::string name_list(const std::string_view* names, size_t count) {
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace bq::json
