// The strict tokenizer over JSON text. Positions follow the reader: a failure
// about a value is reported after the value's last byte, a syntax failure at
// the offending byte; lines and columns are 1-based and count bytes.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>

#include "core/json/record.h"
#include "core/json/source.h"
#include "core/utils/hex.h"
#include "core/utils/text.h"

namespace bq::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The cursor `i_` only moves forward, and failure positions derive from it: it must be past the
// bad byte for fail_here and still on it for fail_at_next. One `first_` flag and one depth counter
// serve all nesting levels, which works because each open() is matched by a close().
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : t_(text) {}

  // Skips white space but leaves the value's first byte unread, so repeated calls agree. Only that
  // byte is looked at: "nope" is announced as Null, and scalar() then rejects the spelling.
  bool peek(Kind& kind) override {
    const int c = next_byte();
    switch (c) {
      case -1:
        fail_at_next("EOF while parsing a value");
        return false;
      case 'n':
        kind = Kind::Null;
        return true;
      case 't':
      case 'f':
        kind = Kind::Bool;
        return true;
      case '"':
        kind = Kind::String;
        return true;
      case '[':
        kind = Kind::Array;
        return true;
      case '{':
        kind = Kind::Object;
        return true;
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          kind = Kind::Number;
          return true;
        }
        fail_at_next("expected value");
        return false;
    }
  }

  // Needs a prior peek(): number() takes whatever the other cases leave and reads its first byte
  // without a bounds check. string() appends, so `out.text` must be empty on entry.
  bool scalar(Scalar& out) override {
    const int c = next_byte();
    switch (c) {
      case 'n':
        ++i_;
        out.type = Scalar::Type::Null;
        return ident("ull");
      case 't':
        ++i_;
        out.type = Scalar::Type::Bool;
        out.boolean = true;
        return ident("rue");
      case 'f':
        ++i_;
        out.type = Scalar::Type::Bool;
        out.boolean = false;
        return ident("alse");
      case '"':
        ++i_;
        out.type = Scalar::Type::String;
        return string(out.text);
      default:
        return number(out);
    }
  }

  bool begin_array() override { return open(); }

  // Testing for `]` first covers both the empty array and the normal end. The comma before a later
  // element is consumed here, so callers see just values. In "[1,]" the comma is passed and the
  // failure points at the bracket, column 4.
  bool next_element(bool& more) override {
    const int c = next_byte();
    if (c == -1) {
      fail_at_next("EOF while parsing a list");
      return false;
    }
    if (c == ']') {
      more = false;
      return true;
    }
    if (first_) {
      first_ = false;
      more = true;
      return true;
    }
    if (c != ',') {
      fail_at_next("expected `,` or `]`");
      return false;
    }
    ++i_;
    const int d = next_byte();
    if (d == ']') {
      fail_at_next("trailing comma");
      return false;
    }
    if (d == -1) {
      fail_at_next("EOF while parsing a value");
      return false;
    }
    more = true;
    return true;
  }

  // Matters when a reader stops early, say after two elements of "[1,2,3]": close() finds the
  // comma, and the 3 after it is reported as trailing characters.
  bool end_array() override {
    int c = 0;
    if (close(']', c)) return true;
    if (c == ',') {
      ++i_;
      if (next_byte() == ']') {
        fail_at_next("trailing comma");
      } else {
        fail_at_next("trailing characters");
      }
      return false;
    }
    if (c == -1) {
      fail_at_next("EOF while parsing a list");
    } else {
      fail_at_next("expected `,` or `]`");
    }
    return false;
  }

  bool begin_object() override { return open(); }

  // In "{," the comma is not taken as a separator, because `first_` is still set, and fails as
  // "key must be a string". After a member the comma is consumed, and a `}` behind it is a
  // trailing comma.
  bool next_key(std::string& key, bool& more) override {
    int c = next_byte();
    if (c == '}') {
      more = false;
      return true;
    }
    if (c == ',' && !first_) {
      ++i_;
      c = next_byte();
    } else if (c == -1) {
      fail_at_next("EOF while parsing an object");
      return false;
    } else if (first_) {
      first_ = false;
    } else {
      fail_at_next("expected `,` or `}`");
      return false;
    }
    if (c == '"') {
      ++i_;
      // string() appends, and read_members passes the same key string for each member.
      key.clear();
      more = true;
      return string(key);
    }
    if (c == '}') {
      fail_at_next("trailing comma");
    } else if (c == -1) {
      fail_at_next("EOF while parsing a value");
    } else {
      fail_at_next("key must be a string");
    }
    return false;
  }

  bool value_begin() override {
    const int c = next_byte();
    if (c == ':') {
      ++i_;
      return true;
    }
    fail_at_next(c == -1 ? "EOF while parsing an object" : "expected `:`");
    return false;
  }

  bool end_object() override {
    int c = 0;
    if (close('}', c)) return true;
    if (c == ',') {
      // The comma is left unread, unlike in end_array, so the failure points at the comma itself.
      fail_at_next("trailing comma");
    } else if (c == -1) {
      fail_at_next("EOF while parsing an object");
    } else {
      fail_at_next("trailing characters");
    }
    return false;
  }

  bool skip_value() override {
    // The typed null pointer serves to choose J; any() still checks the syntax of what it passes
    // over but stores nothing.
    nlohmann::json* none = nullptr;
    return any(none);
  }
  bool read_json(nlohmann::json& out) override {
    nlohmann::json* target = &out;
    return any(target);
  }
  bool read_json(nlohmann::ordered_json& out) override {
    nlohmann::ordered_json* target = &out;
    return any(target);
  }

  // Accepts `"a"` or `{"a": ...}`. The object form returns after the colon with the brace still
  // open, so the caller reads the content next and then calls enum_end with the same
  // `has_content`.
  bool enum_begin(std::string& tag, bool& has_content) override {
    const int c = next_byte();
    if (c == '"') {
      ++i_;
      has_content = false;
      tag.clear();
      return string(tag);
    }
    if (c == '{') {
      if (!open()) return false;
      Kind kind;
      if (!peek(kind)) return false;
      if (kind != Kind::String) return invalid_type("variant identifier");
      // peek() left the opening quote unread, and string() starts after it.
      ++i_;
      tag.clear();
      if (!string(tag)) return false;
      has_content = true;
      return value_begin();
    }
    fail_at_next(c == -1 ? "EOF while parsing a value" : "expected value");
    return false;
  }

  // Allows a single key: in `{"a":1,"b":2}` close() finds the comma and the read fails. A bare tag
  // opened nothing, so there is nothing to close.
  bool enum_end(bool has_content) override {
    if (!has_content) return true;
    int c = 0;
    if (close('}', c)) return true;
    fail_here(c == -1 ? "EOF while parsing an object" : "expected value");
    return false;
  }

  bool at_end() {
    if (next_byte() == -1) return true;
    fail_at_next("trailing characters");
    return false;
  }

 protected:
  std::string position_text(bool at_next) const override {
    size_t index = at_next ? std::min(t_.size(), i_ + 1) : i_;
    const size_t nl = t_.substr(0, index).rfind('\n');
    const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    size_t line = 1;
    // Lines are counted here on demand, so that reading need not track line breaks.
    for (size_t k = 0; k < line_start; ++k) {
      if (t_[k] == '\n') ++line;
    }
    return fmt::format(" at line {} column {}", line, index - line_start);
  }

 private:
  // Skips white space; the next byte, or -1 at the end.
  int next_byte() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      // The unsigned cast keeps byte 0xFF apart from the -1 that marks the end.
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }

  // Leaves an array or object: consumes `closer` when it is next, otherwise
  // leaves the byte found (or -1) in `c`.
  bool close(char closer, int& c) {
    // Gives back the level taken by open(), even when the closer turns out to be missing.
    ++depth_left_;
    // The enclosing container has had at least the element now closing. In "[[],1]" the inner
    // open() set the flag; without this reset the outer array would take the comma for the start
    // of an element.
    first_ = false;
    c = next_byte();
    if (c != closer) return false;
    ++i_;
    return true;
  }

  // Consumes the opening bracket of an array or object.
  bool open() {
    // The counter starts at 128 and fails on reaching 0, so 127 levels open and the 128th does
    // not. The bracket itself is not checked; callers have already seen it.
    if (--depth_left_ == 0) {
      fail_at_next("recursion limit exceeded");
      return false;
    }
    ++i_;
    first_ = true;
    return true;
  }

  // Runs after the first letter. A wrong byte is consumed before the failure, so "nul!" is
  // reported at column 4. What follows a complete word is left to the next read: "nullx" passes
  // here.
  bool ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= t_.size()) {
        fail_here("EOF while parsing a value");
        return false;
      }
      if (t_[i_++] != expected) {
        fail_here("expected ident");
        return false;
      }
    }
    return true;
  }

  bool hex4(uint32_t& out) {
    // `i_` never exceeds the size, so the subtraction cannot wrap.
    if (t_.size() - i_ < 4) {
      i_ = t_.size();
      fail_here("EOF while parsing a string");
      return false;
    }
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_digit_value(t_[i_ + k]);
      if (h < 0) {
        i_ += k + 1;
        fail_here("invalid escape");
        return false;
      }
      // Each digit moves the earlier ones up four bits: "00e9" gives 0xE9.
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    i_ += 4;
    out = v;
    return true;
  }

  // After the opening quote.
  bool string(std::string& out) {
    // Plain runs are copied in one piece. Scanning by byte works because quotes, backslashes and
    // control bytes cannot occur inside a multi-byte UTF-8 sequence.
    const size_t n = t_.size();
    bool checked_utf8 = true;
    for (;;) {
      const size_t start = i_;
      while (i_ < n) {
        const auto c = static_cast<unsigned char>(t_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        // Only notes that a non-ASCII byte was seen; the validity check runs once, at the closing
        // quote, and pure ASCII strings skip it.
        if (c >= 0x80) checked_utf8 = false;
        ++i_;
      }
      out.append(t_.data() + start, i_ - start);
      if (i_ == n) {
        fail_here("EOF while parsing a string");
        return false;
      }
      const char c = t_[i_++];
      if (c == '"') {
        if (!checked_utf8 && !is_valid_utf8(out)) {
          fail_here("invalid unicode code point");
          return false;
        }
        return true;
      }
      if (c != '\\') {
        fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        return false;
      }
      if (i_ == n) {
        fail_here("EOF while parsing a string");
        return false;
      }
      switch (t_[i_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          // The second half of a surrogate pair names no character without a first half before it.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail_here("lone leading surrogate in hex escape");
            return false;
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ == n) {
              fail_here("EOF while parsing a string");
              return false;
            }
            if (t_[i_] != '\\') {
              fail_here("unexpected end of hex escape");
              return false;
            }
            ++i_;
            if (i_ == n) {
              fail_here("EOF while parsing a string");
              return false;
            }
            if (t_[i_] != 'u') {
              fail_here("unexpected end of hex escape");
              return false;
            }
            ++i_;
            uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
              fail_here("lone leading surrogate in hex escape");
              return false;
            }
            cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
          }
          append_utf8(out, cp);
          break;
        }
        default:
          fail_here("invalid escape");
          return false;
      }
    }
  }

  // Consumes nothing; it makes sure that a digit follows a point or an exponent, so "1." and "1e+"
  // fail.
  bool digits_required() {
    if (i_ < t_.size() && is_digit(t_[i_])) return true;
    fail_at_next(i_ < t_.size() ? "invalid number" : "EOF while parsing a value");
    return false;
  }

  // Walks the JSON grammar before converting, because std::from_chars would accept forms that JSON
  // forbids, such as "01". The type follows the spelling: "5" is Uint, "-5" is Int, "5.0" is
  // Float. "-0" becomes an Int zero without its sign.
  bool number(Scalar& out) {
    const size_t start = i_;
    const size_t n = t_.size();
    const bool negative = t_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= n) {
      fail_here("EOF while parsing a value");
      return false;
    }
    const char first = t_[i_++];
    if (first == '0') {
      if (i_ < n && is_digit(t_[i_])) {
        fail_at_next("invalid number");
        return false;
      }
    } else if (first >= '1' && first <= '9') {
      while (i_ < n && is_digit(t_[i_])) ++i_;
    } else {
      fail_here("invalid number");
      return false;
    }
    const size_t int_end = i_;
    bool is_float = false;
    if (i_ < n && t_[i_] == '.') {
      ++i_;
      if (!digits_required()) return false;
      while (i_ < n && is_digit(t_[i_])) ++i_;
      is_float = true;
    }
    if (i_ < n && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < n && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!digits_required()) return false;
      while (i_ < n && is_digit(t_[i_])) ++i_;
      is_float = true;
    }
    const char* begin = t_.data() + start;
    const char* end = t_.data() + i_;
    if (!is_float) {
      uint64_t magnitude;
      const char* digits = t_.data() + start + (negative ? 1 : 0);
      auto r = std::from_chars(digits, t_.data() + int_end, magnitude);
      // On overflow the code falls through to the float path: 18446744073709551616 is read as
      // 1.8446744073709552e19.
      if (r.ec == std::errc()) {
        if (!negative) {
          out.type = Scalar::Type::Uint;
          out.uint_value = magnitude;
          return true;
        }
        // 2^63 itself is allowed, as the magnitude of the smallest int64. Negating in unsigned
        // arithmetic wraps to the right bit pattern where a signed negation would overflow.
        if (magnitude <= (uint64_t{1} << 63)) {
          out.type = Scalar::Type::Int;
          out.int_value = static_cast<int64_t>(0 - magnitude);
          return true;
        }
      }
      // Integers beyond 64 bits are read as floats.
    }
    double value = 0;
    auto r = std::from_chars(begin, end, value);
    // The same error covers too large and too small values, so overflows() tells them apart: 1e400
    // fails, while -1e-400 becomes -0.0.
    if (r.ec == std::errc::result_out_of_range) {
      if (overflows(start)) {
        fail_here("number out of range");
        return false;
      }
      value = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(value)) {
      fail_here("number out of range");
      return false;
    }
    out.type = Scalar::Type::Float;
    out.float_value = value;
    return true;
  }

  // For a float that does not fit a double: whether it is too large (rather
  // than too small).
  bool overflows(size_t start) const {
    // Works on text that number() has accepted, from `start` to `i_`. The value is known to be out
    // of range, so the sign of a rough exponent decides: "1e400" gives 1 + 400, "1e-400" gives 1 -
    // 400, "0.001e400" gives 400 - 2.
    size_t k = start;
    if (t_[k] == '-') ++k;
    int64_t magnitude = 0;  // decimal exponent of the leading significant digit
    bool seen_significant = false;
    int64_t leading_zeros = 0;
    int64_t int_digits = 0;
    for (; k < i_ && is_digit(t_[k]); ++k) {
      if (t_[k] != '0') seen_significant = true;
      if (seen_significant) ++int_digits;
    }
    if (k < i_ && t_[k] == '.') {
      for (++k; k < i_ && is_digit(t_[k]); ++k) {
        if (!seen_significant) {
          if (t_[k] == '0') {
            ++leading_zeros;
          } else {
            seen_significant = true;
          }
        }
      }
    }
    int64_t exponent = 0;
    if (k < i_ && (t_[k] == 'e' || t_[k] == 'E')) {
      ++k;
      bool neg = false;
      if (t_[k] == '+' || t_[k] == '-') neg = t_[k++] == '-';
      for (; k < i_; ++k) {
        // Stops taking digits once the exponent reaches a billion, so a long one cannot overflow
        // the int64.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (t_[k] - '0');
      }
      if (neg) exponent = -exponent;
    }
    magnitude = int_digits > 0 ? int_digits + exponent : exponent - leading_zeros;
    return magnitude > 0;
  }

  // Reads one value of any kind by recursion; a null `target` means check and skip. Once a
  // container is open, every way out of its loop goes through finish_array or finish_object, which
  // gives a pending failure its position.
  template <class J>
  bool any(J* target) {
    Kind kind;
    if (!peek(kind)) return false;
    if (kind == Kind::Array) {
      if (!open()) return false;
      // Set before the first element, so that an empty array does not stay null.
      if (target) *target = J::array();
      bool ok = true;
      for (;;) {
        bool more;
        if (!next_element(more)) {
          ok = false;
          break;
        }
        if (!more) break;
        if (target) {
          J element;
          if (!any(&element)) {
            ok = false;
            break;
          }
          // J has to be named here, as nullptr gives the compiler nothing to deduce it from.
          target->push_back(std::move(element));
        } else if (!any<J>(nullptr)) {
          ok = false;
          break;
        }
      }
      return finish_array(ok);
    }
    if (kind == Kind::Object) {
      if (!open()) return false;
      if (target) *target = J::object();
      bool ok = true;
      std::string key;
      for (;;) {
        bool more;
        if (!next_key(key, more)) {
          ok = false;
          break;
        }
        if (!more) break;
        // Checked before the member's value is read. Earlier keys are known only from the object
        // being built, so skip_value lets repeated keys pass.
        if (target && target->contains(key)) {
          fail(detail::duplicate_field(key));
          ok = false;
          break;
        }
        if (!value_begin()) {
          ok = false;
          break;
        }
        if (target) {
          J element;
          if (!any(&element)) {
            ok = false;
            break;
          }
          (*target)[key] = std::move(element);
        } else if (!any<J>(nullptr)) {
          ok = false;
          break;
        }
      }
      return finish_object(ok);
    }
    Scalar v;
    if (!scalar(v)) return false;
    if (!target) return true;
    switch (v.type) {
      case Scalar::Type::Null:
        *target = nullptr;
        break;
      case Scalar::Type::Bool:
        *target = v.boolean;
        break;
      case Scalar::Type::Int:
        *target = v.int_value;
        break;
      // Kept apart from Int so that values above the int64 maximum survive.
      case Scalar::Type::Uint:
        *target = v.uint_value;
        break;
      case Scalar::Type::Float:
        *target = v.float_value;
        break;
      case Scalar::Type::String:
        *target = std::move(v.text);
        break;
    }
    return true;
  }

  // Not owned: the text must outlive the source.
  std::string_view t_;
  size_t i_ = 0;
  int depth_left_ = kDepthLimit;
  // Whether the array or object just opened has not had an element yet.
  bool first_ = true;
};

template <class J>
Result<J> parse_as(std::string_view text) {
  TextSource s(text);
  J value;
  if (!s.read_json(value) || !s.at_end()) {
    // Must come before message(), or a pending failure would be returned without its position.
    s.locate();
    return bq::fail(s.message());
  }
  return value;
}

}  // namespace

std::unique_ptr<Source> text_source(std::string_view text) {
  return std::make_unique<TextSource>(text);
}

bool finish_text(Source& source) {
  // Sources other than text pass, since nothing can follow an already parsed value.
  auto* text = dynamic_cast<TextSource*>(&source);
  return text == nullptr || text->at_end();
}

Result<nlohmann::json> parse(std::string_view text) { return parse_as<nlohmann::json>(text); }
Result<nlohmann::ordered_json> parse_ordered(std::string_view text) {
  return parse_as<nlohmann::ordered_json>(text);
}

}  // namespace bq::json
