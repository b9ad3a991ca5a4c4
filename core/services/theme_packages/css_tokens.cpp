/*
 * Splits a stylesheet into tokens in one forward pass over a borrowed text. The main loop skips
 * comments, notes the offset, picks a consumer by the next character and stamps the token with the
 * range the consumer moved over. All consumers share one cursor: each starts at it and leaves it
 * just behind what it took, so the order of calls decides what is read. Malformed input never
 * fails; it yields bad-string, bad-url or delim tokens and the pass goes on. Two small helpers at
 * the end let callers match opening and closing tokens.
 */
#include "core/services/theme_packages/css_tokens.h"

#include "core/utils/hex.h"
#include "core/utils/text.h"

namespace bq::theme_packages {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool is_space(char c) { return c == ' ' || c == '\t' || is_newline(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Each byte from 0x80 up counts as a letter, so multi-byte UTF-8 names pass without being decoded.
// NUL counts too, because it is read as U+FFFD, which is a name character.
bool is_ident_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80 || c == '\0';
}
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c) || c == '-'; }
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : s_(text) {}

  std::vector<CssToken> run() {
    std::vector<CssToken> out;
    // Every token spans at least one character and real stylesheets average
    // well over two, so this capacity is rarely outgrown; pages that are
    // never written cost nothing, while regrowing a large list would copy
    // every token again.
    out.reserve(s_.size() / 2 + 16);
    for (;;) {
      skip_comments();
      if (pos_ >= s_.size()) break;
      const size_t start = pos_;
      CssToken token = next();
      token.start = start;
      token.end = pos_;
      out.push_back(std::move(token));
    }
    return out;
  }

 private:
  // NUL stands for "past the end" here but may also occur in the text, where it is a name
  // character; more() tells the two apart.
  char at(size_t offset) const { return pos_ + offset < s_.size() ? s_[pos_ + offset] : '\0'; }
  bool more(size_t offset) const { return pos_ + offset < s_.size(); }

  void skip_comments() {
    while (pos_ + 1 < s_.size() && s_[pos_] == '/' && s_[pos_ + 1] == '*') {
      const size_t close = s_.find("*/", pos_ + 2);
      // An unclosed comment swallows the rest of the text.
      pos_ = close == std::string_view::npos ? s_.size() : close + 2;
    }
  }

  // A newline: CR LF counts as one.
  void consume_newline() {
    if (s_[pos_] == '\r' && more(1) && s_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
  }

  // A backslash that ends the text or stands before a newline starts no escape.
  bool valid_escape(size_t offset) const {
    return more(offset) && s_[pos_ + offset] == '\\' && more(offset + 1) &&
           !is_newline(s_[pos_ + offset + 1]);
  }

  bool starts_ident(size_t offset) const {
    if (!more(offset)) return false;
    const char c = s_[pos_ + offset];
    if (c == '-') {
      if (!more(offset + 1)) return false;
      const char d = s_[pos_ + offset + 1];
      return is_ident_start(d) || d == '-' || valid_escape(offset + 1);
    }
    if (is_ident_start(c)) return true;
    return valid_escape(offset);
  }

  // Only looks ahead and moves nothing. "+.5" and "-3" start numbers; "+." and "." alone do not.
  bool starts_number() const {
    const char c = at(0);
    if (c == '+' || c == '-') {
      if (is_digit(at(1)) && more(1)) return true;
      return at(1) == '.' && more(2) && is_digit(at(2));
    }
    if (c == '.') return more(1) && is_digit(at(1));
    return is_digit(c);
  }

  // After the backslash.
  void consume_escape(std::string& out) {
    if (pos_ >= s_.size()) {
      append_utf8(out, kReplacement);
      return;
    }
    if (is_hex_digit(s_[pos_])) {
      char32_t value = 0;
      int digits = 0;
      // At most six digits are taken, so the value stays within 0xFFFFFF and cannot overflow.
      while (digits < 6 && pos_ < s_.size() && is_hex_digit(s_[pos_])) {
        value = value * 16 + static_cast<char32_t>(hex_digit_value(s_[pos_]));
        ++pos_;
        ++digits;
      }
      // One whitespace after the digits belongs to the escape and is dropped, which lets a hex
      // digit follow: "\41 b" reads as "Ab", while "\41b" is the single code point 0x41B.
      if (pos_ < s_.size() && is_space(s_[pos_])) consume_newline_or_space();
      // Zero, surrogates and values past U+10FFFF have no valid UTF-8 form, so U+FFFD takes their
      // place.
      if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        value = kReplacement;
      }
      append_utf8(out, value);
      return;
    }
    consume_code_point(out);
  }

  void consume_newline_or_space() {
    if (is_newline(s_[pos_])) {
      consume_newline();
    } else {
      ++pos_;
    }
  }

  // One code point, copied as its bytes (NUL becomes U+FFFD).
  void consume_code_point(std::string& out) {
    if (s_[pos_] == '\0') {
      append_utf8(out, kReplacement);
      ++pos_;
      return;
    }
    const Utf8Unit unit = decode_utf8_at(s_, pos_);
    // At least one byte is taken even when the decoder reports length zero; otherwise the cursor
    // would stand still and the callers' loops would never end.
    const size_t len = unit.length == 0 ? 1 : unit.length;
    out.append(s_.substr(pos_, len));
    pos_ += len;
  }

  std::string consume_ident_sequence() {
    std::string out;
    while (pos_ < s_.size()) {
      // A run of plain ASCII name characters is taken whole.
      size_t run = pos_;
      // NUL and bytes from 0x80 up end the run although they are name characters, because they
      // have to go through consume_code_point.
      while (run < s_.size() && static_cast<unsigned char>(s_[run]) < 0x80 && s_[run] != '\0' &&
             is_ident_char(s_[run]))
        ++run;
      if (run > pos_) {
        out.append(s_.substr(pos_, run - pos_));
        pos_ = run;
        continue;
      }
      if (is_ident_char(s_[pos_])) {
        consume_code_point(out);
      } else if (valid_escape(0)) {
        ++pos_;
        consume_escape(out);
      } else {
        break;
      }
    }
    return out;
  }

  void consume_number() {
    if (at(0) == '+' || at(0) == '-') ++pos_;
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    // The dot belongs to the number only when a digit follows, so "1." leaves the dot for the next
    // token.
    if (at(0) == '.' && more(1) && is_digit(at(1))) {
      ++pos_;
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
    // An "e" is an exponent only before a digit or a signed digit. "1e3" is taken whole, while in
    // "1em" the cursor stays on the "e" and "em" becomes the unit.
    if ((at(0) == 'e' || at(0) == 'E') && more(1)) {
      if (is_digit(at(1))) {
        pos_ += 1;
      } else if ((at(1) == '+' || at(1) == '-') && more(2) && is_digit(at(2))) {
        pos_ += 2;
      } else {
        return;
      }
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
  }

  CssToken numeric() {
    consume_number();
    // The value holds the unit alone: "12px" gives "px", and the digits can be read only through
    // the token's range. The identifier test must come after the number, as the unit starts where
    // the number ends.
    if (starts_ident(0)) return {CssTokenType::kDimension, consume_ident_sequence()};
    if (at(0) == '%' && more(0)) {
      ++pos_;
      return {CssTokenType::kPercentage, {}};
    }
    return {CssTokenType::kNumber, {}};
  }

  CssToken string_token(char quote) {
    ++pos_;
    std::string value;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return {CssTokenType::kString, std::move(value)};
      }
      // The newline is not consumed, so it becomes the whitespace token after the bad string.
      if (is_newline(c)) return {CssTokenType::kBadString, std::move(value)};
      if (c == '\\') {
        // A backslash as the last character of the text is dropped, and the string then ends as an
        // unclosed but ordinary string.
        if (!more(1)) {
          ++pos_;
          continue;
        }
        // An escaped newline continues the string on the next line and adds nothing to the value.
        if (is_newline(s_[pos_ + 1])) {
          ++pos_;
          consume_newline();
          continue;
        }
        ++pos_;
        consume_escape(value);
        continue;
      }
      consume_code_point(value);
    }
    return {CssTokenType::kString, std::move(value)};
  }

  void consume_bad_url_remnants() {
    while (pos_ < s_.size()) {
      if (s_[pos_] == ')') {
        ++pos_;
        return;
      }
      // Escapes are stepped over whole so that "\)" does not end the skipping early.
      if (valid_escape(0)) {
        ++pos_;
        std::string ignored;
        consume_escape(ignored);
        continue;
      }
      ++pos_;
    }
  }

  CssToken url_token() {
    std::string value;
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ')') {
        ++pos_;
        return {CssTokenType::kUrl, std::move(value)};
      }
      // Whitespace inside an unquoted URL may only lead up to the closing parenthesis or the end
      // of the text; "url(a b)" is a bad URL.
      if (is_space(c)) {
        while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
        if (pos_ >= s_.size()) return {CssTokenType::kUrl, std::move(value)};
        if (s_[pos_] == ')') {
          ++pos_;
          return {CssTokenType::kUrl, std::move(value)};
        }
        consume_bad_url_remnants();
        return {CssTokenType::kBadUrl, {}};
      }
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\'' || c == '(' || u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) ||
          u == 0x7F) {
        consume_bad_url_remnants();
        return {CssTokenType::kBadUrl, {}};
      }
      if (c == '\\') {
        if (valid_escape(0)) {
          ++pos_;
          consume_escape(value);
          continue;
        }
        consume_bad_url_remnants();
        return {CssTokenType::kBadUrl, {}};
      }
      consume_code_point(value);
    }
    return {CssTokenType::kUrl, std::move(value)};
  }

  CssToken ident_like() {
    std::string name = consume_ident_sequence();
    if (ascii_iequals(name, "url") && at(0) == '(' && more(0)) {
      ++pos_;
      while (more(1) && is_space(at(0)) && is_space(at(1))) ++pos_;
      const char c0 = at(0);
      const char c1 = at(1);
      // A quoted URL is an ordinary function whose argument comes as a string token. The loop
      // above leaves at most one whitespace character unread, so a quote may be at the cursor or
      // one behind it, and that whitespace still becomes its own token.
      const bool quoted = (more(0) && (c0 == '"' || c0 == '\'')) ||
                          (more(1) && is_space(c0) && (c1 == '"' || c1 == '\''));
      if (quoted) return {CssTokenType::kFunction, std::move(name)};
      return url_token();
    }
    if (at(0) == '(' && more(0)) {
      ++pos_;
      return {CssTokenType::kFunction, std::move(name)};
    }
    return {CssTokenType::kIdent, std::move(name)};
  }

  CssToken delim() {
    std::string value;
    consume_code_point(value);
    return {CssTokenType::kDelim, std::move(value)};
  }

  // Expects an unread character at the cursor. Each path must move past at least one character, or
  // run() would loop forever.
  CssToken next() {
    const char c = s_[pos_];
    if (is_space(c)) {
      while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
      return {CssTokenType::kWhitespace, {}};
    }
    switch (c) {
      case '"':
      case '\'':
        return string_token(c);
      case '#':
        if ((more(1) && is_ident_char(at(1))) || valid_escape(1)) {
          ++pos_;
          return {CssTokenType::kHash, consume_ident_sequence()};
        }
        return delim();
      case '(':
        ++pos_;
        return {CssTokenType::kOpenParen, {}};
      case ')':
        ++pos_;
        return {CssTokenType::kCloseParen, {}};
      case '[':
        ++pos_;
        return {CssTokenType::kOpenBracket, {}};
      case ']':
        ++pos_;
        return {CssTokenType::kCloseBracket, {}};
      case '{':
        ++pos_;
        return {CssTokenType::kOpenBrace, {}};
      case '}':
        ++pos_;
        return {CssTokenType::kCloseBrace, {}};
      case ',':
        ++pos_;
        return {CssTokenType::kComma, {}};
      case ':':
        ++pos_;
        return {CssTokenType::kColon, {}};
      case ';':
        ++pos_;
        return {CssTokenType::kSemicolon, {}};
      case '+':
      case '.':
        if (starts_number()) return numeric();
        return delim();
      case '-':
        if (starts_number()) return numeric();
        // This must come before the identifier test, because "--" also starts an identifier and
        // "-->" would be read as a name followed by ">".
        if (at(1) == '-' && at(2) == '>' && more(2)) {
          pos_ += 3;
          return {CssTokenType::kCdc, {}};
        }
        if (starts_ident(0)) return ident_like();
        return delim();
      case '<':
        if (s_.substr(pos_, 4) == "<!--") {
          pos_ += 4;
          return {CssTokenType::kCdo, {}};
        }
        return delim();
      case '@':
        if (starts_ident(1)) {
          ++pos_;
          return {CssTokenType::kAtKeyword, consume_ident_sequence()};
        }
        return delim();
      case '\\':
        if (valid_escape(0)) return ident_like();
        return delim();
      default:
        break;
    }
    if (is_digit(c)) return numeric();
    if (is_ident_start(c)) return ident_like();
    return delim();
  }

  // Borrowed: the text must outlive the tokenizer, while the tokens own their values.
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<CssToken> tokenize_css(std::string_view text) { return Tokenizer(text).run(); }

// Any type other than the bracket and the brace, even one that opens nothing, maps to the closing
// parenthesis, so callers should ask is_css_block_open first.
CssTokenType css_block_close(CssTokenType open) {
  switch (open) {
    case CssTokenType::kOpenBracket:
      return CssTokenType::kCloseBracket;
    case CssTokenType::kOpenBrace:
      return CssTokenType::kCloseBrace;
    default:
      return CssTokenType::kCloseParen;
  }
}

// A kUrl token is no opener, as its closing parenthesis is already part of the token.
bool is_css_block_open(CssTokenType type) {
  return type == CssTokenType::kFunction || type == CssTokenType::kOpenParen ||
         type == CssTokenType::kOpenBracket || type == CssTokenType::kOpenBrace;
}

}  // namespace bq::theme_packages
