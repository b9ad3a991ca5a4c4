/*
 * Turns raw text lines into heading data: it escapes text for XML, reduces a line to a heading
 * without its decoration, reads chapter numbers in several scripts, and tests lines for URLs, code
 * fences, list markers and prose. The longest path is normalize_heading_line, which trims,
 * decomposes, collapses and measures a line before strip_heading_decoration takes the wrapping
 * off. Rules that index characters work on UTF-32 decoded from the UTF-8 input, and the result is
 * encoded again at the end. Calls share no state except a per-thread ICU iterator behind
 * grapheme_count.
 */
#include "core/services/text_epub/heading_line.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::text_epub {
namespace {

constexpr MarkupEscapes kXmlTextEscapes{.quote = true, .apostrophe = "&apos;"};

// Tab, LF and CR are the only characters below 0x20 that pass; surrogates, U+FFFE and U+FFFF are
// refused as well.
bool is_xml_forbidden(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  return c < 0x20 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  // The byte count is an upper bound for the code points, since each one takes at least one byte.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Unit u = decode_utf8_at(text, pos);
    out.push_back(u.code_point);
    pos += u.length;
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// Returns a view into the caller's buffer, so that buffer must outlive the result. An all-blank
// input gives an empty view.
std::u32string_view trim32(std::u32string_view t) {
  while (!t.empty() && is_unicode_whitespace(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_unicode_whitespace(t.back())) t.remove_suffix(1);
  return t;
}

bool is_symmetric_marker(char32_t c) {
  switch (c) {
    case U'"':
    case U'#':
    case U'\'':
    case U'*':
    case U'+':
    case U'-':
    case U'=':
    case U'_':
    case U'~':
    case 0x00B7:
    case 0x2013:
    case 0x2014:
    case 0x2022:
      return true;
    default:
      return false;
  }
}

// Returns 0 when the character opens no known pair, so callers must test for 0 before comparing
// the result with a closing character.
char32_t closing_bracket(char32_t open) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 13> kPairs = {{
      {U'(', U')'},
      {U'<', U'>'},
      {U'[', U']'},
      {U'{', U'}'},
      {0x2018, 0x2019},
      {0x201C, 0x201D},
      {0x3008, 0x3009},
      {0x300A, 0x300B},
      {0x300C, 0x300D},
      {0x300E, 0x300F},
      {0x3010, 0x3011},
      {0x3014, 0x3015},
      {0xFF08, 0xFF09},
  }};
  for (const auto& [o, c] : kPairs) {
    if (o == open) return c;
  }
  return 0;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Expects ASCII digits only, because each one is converted by subtracting U'0'. An empty input
// would give 0, so the caller rejects it first.
std::optional<std::uint64_t> decimal_value(std::u32string_view digits) {
  std::uint64_t value = 0;
  for (char32_t d : digits) {
    const std::uint64_t digit = d - U'0';
    // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the bound to
    // 1844674407370955160 and gives nullopt.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  // The test for zero comes first because it guards the division.
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// Maps a digit of a listed script to its ASCII digit character, so U+0663 becomes U'3'. The result
// for a zero digit is U'0', not 0, which leaves 0 free to mean "not a digit here".
char32_t script_digit(char32_t c) {
  static constexpr std::array<char32_t, 6> kZeros = {0x0660, 0x06F0, 0x0966,
                                                     0x09E6, 0x0E50, 0xFF10};
  for (char32_t zero : kZeros) {
    if (c >= zero && c <= zero + 9) return U'0' + (c - zero);
  }
  return 0;
}

// Returns -1 for other characters, because 0 is a real digit value here.
int chinese_digit(char32_t c) {
  switch (c) {
    case U'零':
    case U'〇':
    case U'○':
      return 0;
    case U'一':
      return 1;
    case U'二':
    case U'两':
      return 2;
    case U'三':
      return 3;
    case U'四':
      return 4;
    case U'五':
      return 5;
    case U'六':
      return 6;
    case U'七':
      return 7;
    case U'八':
      return 8;
    case U'九':
      return 9;
    default:
      return -1;
  }
}

std::uint64_t chinese_unit(char32_t c) {
  switch (c) {
    case U'十':
      return 10;
    case U'百':
      return 100;
    case U'千':
      return 1000;
    case U'万':
      return 10000;
    case U'亿':
      return 100000000;
    default:
      return 0;
  }
}

std::uint64_t roman_value(char32_t c) {
  switch (c) {
    case U'I':
    case U'i':
      return 1;
    case U'V':
    case U'v':
      return 5;
    case U'X':
    case U'x':
      return 10;
    case U'L':
    case U'l':
      return 50;
    case U'C':
    case U'c':
      return 100;
    case U'D':
    case U'd':
      return 500;
    case U'M':
    case U'm':
      return 1000;
    default:
      return 0;
  }
}

// Other, Control and LF never join a neighbour into one cluster (CR joins LF).
bool is_simple_cluster_char(char32_t c) {
  const int gcb = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
  return gcb == U_GCB_OTHER || gcb == U_GCB_CONTROL || gcb == U_GCB_LF;
}

std::size_t icu_grapheme_count(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The iterator is built once per thread and reused, since it carries position and text from call
  // to call. It outlives the text it was given, so setText must run before each use.
  thread_local std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (!iterator) return utf8_length(text);
  // On later calls the initialiser above does not run, and on the first it may leave a status
  // behind; ICU calls do nothing when handed a failure status, so it is cleared here.
  status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return utf8_length(text);
  iterator->setText(ut, status);
  std::size_t count = 0;
  if (U_SUCCESS(status)) {
    // Each step after the first boundary closes one cluster, so the number of steps is the count
    // and empty text gives 0.
    iterator->first();
    while (iterator->next() != icu::BreakIterator::DONE) ++count;
  } else {
    count = utf8_length(text);
  }
  utext_close(ut);
  return count;
}

}  // namespace

// Must stay in step with append_xml_text under kXmlTextEscapes: 6 bytes for &quot; and &apos;, 5
// for &amp;, 4 for &lt; and &gt;, and 3 for the U+FFFD that replaces a forbidden character. Other
// characters keep the length the caller passes in.
std::size_t escaped_xml_length(char32_t c, std::size_t utf8_length) {
  switch (c) {
    case U'"':
    case U'\'':
      return 6;
    case U'&':
      return 5;
    case U'<':
    case U'>':
      return 4;
    default:
      return is_xml_forbidden(c) ? 3 : utf8_length;
  }
}

void append_xml_text(std::string& out, std::string_view text, MarkupEscapes escapes) {
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    // ASCII bytes are handled one at a time because the characters that need a reference are all
    // ASCII; valid longer sequences can then be copied unchanged.
    if (b < 0x80) {
      if (is_xml_forbidden(b)) {
        append_utf8(out, kReplacementChar);
      } else {
        append_escaped_markup(out, text.substr(pos, 1), escapes);
      }
      ++pos;
      continue;
    }
    const Utf8Unit u = decode_utf8_at(text, pos);
    if (!u.valid || is_xml_forbidden(u.code_point)) {
      append_utf8(out, kReplacementChar);
    } else {
      out.append(text.substr(pos, u.length));
    }
    pos += u.length;
  }
}

std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  append_xml_text(out, text, kXmlTextEscapes);
  return out;
}

std::string nfkd(std::string_view text) {
  // NFKD leaves ASCII unchanged, so the common case skips ICU altogether.
  if (is_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted.
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return utf8_lossy(text);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::UnicodeString result = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return utf8_lossy(text);
  std::string out;
  result.toUTF8String(out);
  return out;
}

// Counts in one pass while each character stands alone. The first character that might join a
// neighbour, such as a combining mark, drops the partial count and hands the whole text to ICU.
std::size_t grapheme_count(std::string_view text) {
  std::size_t count = 0;
  bool previous_cr = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    char32_t c = b;
    std::size_t length = 1;
    if (b >= 0x80) {
      const Utf8Unit u = decode_utf8_at(text, pos);
      c = u.code_point;
      length = u.length;
      if (!is_simple_cluster_char(c)) return icu_grapheme_count(text);
    }
    // CR LF is one cluster, so the LF adds nothing: "abc" followed by CR LF counts 4.
    if (!(previous_cr && c == U'\n')) ++count;
    previous_cr = c == U'\r';
    pos += length;
  }
  return count;
}

bool is_alphanumeric(char32_t c) {
  // Setting bit 0x20 folds ASCII capitals to lower case, so one range test covers both cases.
  if (c < 0x80) return (c >= U'0' && c <= U'9') || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Peels matching wrappers from the outside in, at most three layers, then removes a leading run of
// hashes. For "**(Title)**" the first pass removes the asterisks and the second the brackets. The
// text can come back empty with changed set, as for "[ ]", so callers must check for that.
StrippedHeading strip_heading_decoration(std::string_view text) {
  const std::u32string all = decode(text);
  std::u32string_view t = trim32(all);
  bool changed = false;
  for (int pass = 0; pass < 3; ++pass) {
    if (t.size() < 2) break;
    const char32_t first = t.front();
    const char32_t last = t.back();
    if (is_symmetric_marker(first) && first == last) {
      std::size_t lead = 0;
      while (lead < t.size() && t[lead] == first) ++lead;
      std::size_t tail = 0;
      while (tail < t.size() && t[t.size() - 1 - tail] == first) ++tail;
      // Only as many markers go as both ends have, so "***a*" loses one from each side and becomes
      // "**a".
      const std::size_t h = std::min(lead, tail);
      // Text made only of markers would be consumed entirely: "****" has h = 4, and 8 is not below
      // its length 4, so it stays as it is.
      if (2 * h >= t.size()) break;
      t = trim32(t.substr(h, t.size() - 2 * h));
      changed = true;
      if (t.empty()) break;
      continue;
    }
    const char32_t close = closing_bracket(first);
    if (close != 0 && last == close && t.size() >= 3) {
      t = trim32(t.substr(1, t.size() - 2));
      changed = true;
      if (t.empty()) break;
      continue;
    }
    break;
  }
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == U'#') ++hashes;
  // One to six hashes count only when white space follows, so "#Title" and a run of seven hashes
  // are left alone.
  if (hashes >= 1 && hashes <= 6 && t.size() > hashes && is_unicode_whitespace(t[hashes])) {
    std::u32string_view rest = t.substr(hashes);
    while (!rest.empty() && is_unicode_whitespace(rest.front())) rest.remove_prefix(1);
    if (!rest.empty()) {
      t = rest;
      changed = true;
    }
  }
  return {encode(t), changed};
}

// Returns nullopt for a line that cannot be a heading. The order matters: NFKD can lengthen text
// and produce new spaces, so collapsing and the final limits come after it, while the count of
// visible characters before it bounds the work on huge lines.
std::optional<HeadingLine> normalize_heading_line(std::string_view line) {
  const std::string_view trimmed = trim_unicode_whitespace(line);
  // Collapsing only shrinks white space, and every other character keeps at
  // least one byte, so a line with too many of them cannot fit.
  std::size_t visible = 0;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const Utf8Unit u = decode_utf8_at(trimmed, pos);
    if (!is_unicode_whitespace(u.code_point) && ++visible > kHeadingLineMaxBytes) {
      return std::nullopt;
    }
    pos += u.length;
  }
  const std::string decomposed = nfkd(trimmed);
  std::string collapsed;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < decomposed.size();) {
    const Utf8Unit u = decode_utf8_at(decomposed, pos);
    if (is_unicode_whitespace(u.code_point)) {
      pending_space = true;
    } else {
      // A space is written only once a visible character follows, and not at the start, so leading
      // and trailing runs disappear.
      if (pending_space && !collapsed.empty()) collapsed.push_back(' ');
      pending_space = false;
      collapsed.append(decomposed, pos, u.length);
      if (collapsed.size() > kHeadingLineMaxBytes) return std::nullopt;
    }
    pos += u.length;
  }
  if (collapsed.empty()) return std::nullopt;
  // The limit applies to the collapsed text, so decoration counts towards it.
  if (grapheme_count(collapsed) > kHeadingLineMaxGraphemes) return std::nullopt;
  if (looks_like_url(collapsed)) return std::nullopt;
  if (collapsed.starts_with("```") || collapsed.starts_with("~~~")) return std::nullopt;
  StrippedHeading stripped = strip_heading_decoration(collapsed);
  // A list marker disqualifies the line only if stripping changed nothing. "- item" is refused,
  // but "- x -" is wrapped on both sides and stays a heading.
  if (starts_with_list_marker(collapsed) && stripped.text == collapsed) return std::nullopt;
  if (stripped.text.empty()) return std::nullopt;
  // The moves come last because the checks above still compare both strings.
  return HeadingLine{std::move(collapsed), std::move(stripped.text), stripped.changed};
}

// The whole text must fit one numeral system; these are tried in the order ASCII, other digit
// scripts, Chinese, Roman. NFKD runs first, so full-width digits arrive as ASCII and U+2166 as
// "VII".
std::optional<std::uint64_t> parse_heading_number(std::string_view text) {
  const std::u32string s = decode(nfkd(text));
  if (s.empty()) return std::nullopt;
  bool ascii = true;
  bool script = true;
  bool chinese = true;
  bool roman = true;
  for (char32_t c : s) {
    if (!(c >= U'0' && c <= U'9')) ascii = false;
    if (script_digit(c) == 0) script = false;
    if (chinese_digit(c) < 0 && chinese_unit(c) == 0) chinese = false;
    if (roman_value(c) == 0) roman = false;
  }
  if (ascii) return decimal_value(s);
  if (script) {
    std::u32string digits;
    for (char32_t c : s) digits.push_back(script_digit(c));
    return decimal_value(digits);
  }
  if (chinese) {
    // The pending digit waits for a unit, section gathers values below 10000, and total holds the
    // finished groups of 万 and 亿. For 一亿二千万, 亿 puts 100000000 in total, 二千 makes section 2000, and
    // 万 adds 20000000, giving 120000000.
    std::uint64_t digit = 0;
    std::uint64_t section = 0;
    std::uint64_t total = 0;
    for (char32_t c : s) {
      const int d = chinese_digit(c);
      if (d >= 0) {
        digit = static_cast<std::uint64_t>(d);
        continue;
      }
      const std::uint64_t unit = chinese_unit(c);
      if (unit < 10000) {
        // A unit without a digit counts once, so 十二 is 10 + 2.
        section = sat_add(section, sat_mul(unit, digit >= 2 ? digit : 1));
      } else {
        total = sat_add(total, sat_mul(unit, std::max<std::uint64_t>(sat_add(section, digit), 1)));
        section = 0;
      }
      digit = 0;
    }
    return sat_add(sat_add(total, section), digit);
  }
  if (roman) {
    std::uint64_t total = 0;
    std::uint64_t largest = 0;
    // Reads from the right and subtracts a value smaller than the largest seen so far. XIV runs 5,
    // 5 - 1 = 4, 4 + 10 = 14. Irregular forms are accepted, so IIII gives 4.
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
      const std::uint64_t v = roman_value(*it);
      if (v < largest) {
        // Stops at 0, since enough small numerals before a larger one would otherwise wrap the
        // unsigned total.
        total = total >= v ? total - v : 0;
      } else {
        total = sat_add(total, v);
        largest = v;
      }
    }
    return total;
  }
  return std::nullopt;
}

bool looks_like_url(std::string_view text) {
  const std::string lower = ascii_lower(text);
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("ftp://") || lower.starts_with("www.") ||
         lower.find("://") != std::string::npos;
}

bool starts_with_code_fence(std::string_view text) {
  return text.size() >= 3 && (text.starts_with("```") || text.starts_with("~~~"));
}

bool starts_with_list_marker(std::string_view text) {
  if (text.empty()) return false;
  const Utf8Unit first = decode_utf8_at(text, 0);
  const char32_t c = first.code_point;
  if (c != U'*' && c != U'+' && c != U'-' && c != 0x2022 && c != 0x00B7) return false;
  // A marker with nothing after it is not a list item, and this test also keeps the next decode
  // inside the text.
  if (first.length >= text.size()) return false;
  return is_unicode_whitespace(decode_utf8_at(text, first.length).code_point);
}

// Accepts only text that is already tidy: single U+0020 spaces between words, none at either end,
// and at least one letter or digit. Other white space, such as a tab or U+3000, refuses the line.
bool is_prose_line(std::string_view text) {
  if (text.empty()) return false;
  bool alnum = false;
  bool previous_space = false;
  bool first = true;
  char32_t last = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Unit u = decode_utf8_at(text, pos);
    const char32_t c = u.code_point;
    const bool space = is_unicode_whitespace(c);
    if (space && c != U' ') return false;
    if (space && (first || previous_space)) return false;
    if (!space && is_alphanumeric(c)) alnum = true;
    previous_space = space;
    first = false;
    last = c;
    pos += u.length;
  }
  if (is_unicode_whitespace(last) || !alnum) return false;
  return !starts_with_list_marker(text) && !starts_with_code_fence(text);
}

// Case and decoration are kept, so two titles match only if they agree in both; pass both sides
// through here before comparing.
std::string normalize_title_for_comparison(std::string_view text) {
  return collapse_unicode_whitespace(nfkd(trim_unicode_whitespace(text)));
}

}  // namespace bq::text_epub
