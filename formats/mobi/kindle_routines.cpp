/*
 * Turns the raw forms found in KF8/MOBI books into plain values and text, and builds position
 * links. Labels pass through kindle_html_to_text, which drops tags and resolves references, and
 * then through collapse_whitespace, which folds the spaces left at block boundaries. The routines
 * share no state, but read_forward_varlen moves the caller's position, so repeated calls walk
 * along a run of numbers.
 */
#include "formats/mobi/kindle_routines.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "formats/book_extractor/extraction_records.h"
#include "formats/text/encoding.h"
#include "formats/text/unicode.h"

namespace bq::formats::mobi {
namespace {

constexpr std::string_view kBase32Digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

constexpr std::array<std::string_view, 34> kBlockNames = {
    "p",       "br",      "dd",      "dl",        "dt",         "h1",        "h2",
    "h3",      "h4",      "h5",      "h6",        "hr",         "li",        "ol",
    "td",      "th",      "tr",      "ul",        "div",        "nav",       "pre",
    "main",    "aside",   "table",   "center",    "figure",     "footer",    "header",
    "address", "article", "section", "pagebreak", "blockquote", "figcaption"};

// Expects a lower-case name, as tag_name returns it; the comparison is exact.
bool is_block_name(std::string_view name) {
  if (name == "mbp:pagebreak") return true;
  return std::find(kBlockNames.begin(), kBlockNames.end(), name) != kBlockNames.end();
}

bool is_skipped_name(std::string_view name) {
  return name == "style" || name == "script" || name == "svg" || name == "head";
}

// The character of a recognised reference name (the text between '&' and ';').
std::optional<char32_t> reference_value(std::string_view name) {
  struct Named {
    std::string_view name;
    char32_t value;
  };
  static constexpr Named kNamed[] = {
      {"lt", U'<'},         {"gt", U'>'},         {"amp", U'&'},        {"quot", U'"'},
      {"apos", U'\''},      {"nbsp", U' '},       {"copy", U'\u00A9'},  {"mdash", U'\u2014'},
      {"ndash", U'\u2013'}, {"lsquo", U'\u2018'}, {"rsquo", U'\u2019'}, {"ldquo", U'\u201C'},
      {"rdquo", U'\u201D'}, {"hellip", U'\u2026'}};
  for (const Named& n : kNamed) {
    if (n.name == name) return n.value;
  }
  // At least one character must follow '#', since digits[0] is read below.
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  // std::from_chars accepts no plus sign, so one is removed here: "#X+42" is read as hexadecimal
  // 42, the letter B.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The whole text has to be digits, so "#65a" is refused, as is a number too large for 32 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Surrogates and values above 0x10FFFF are not characters; the caller then prints the reference
  // as it stood.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// The tag name: after an optional '/', up to white space or '/'.
std::string tag_name(std::string_view tag) {
  std::size_t pos = 0;
  while (pos < tag.size()) {
    if (tag[pos] == '/') break;
    const auto unit = decode_utf8_at(tag, pos);
    // Malformed bytes do not end the name, whatever code point the decoder reports for them.
    if (text::is_unicode_whitespace(unit.code_point) && unit.valid) break;
    pos += unit.length;
  }
  return text::ascii_lower(tag.substr(0, pos));
}

}  // namespace

std::string format_base32(std::uint32_t value, std::size_t width) {
  std::string digits;
  // Runs at least once, so zero still yields a digit. The width is a minimum: 1048576 at width 4
  // gives the five digits "10000".
  do {
    digits.push_back(kBase32Digits[value % 32]);
    value /= 32;
  } while (value != 0);
  while (digits.size() < width) digits.push_back('0');
  // Digits were collected lowest first and padded at the end, so reversing puts the zeros in
  // front: 32 at width 4 goes from "01" to "0100" to "0010".
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string kindle_position_id(std::uint32_t file_number, std::uint32_t offset) {
  return "kindle:pos:fid:" + format_base32(file_number, 4) + ":off:" + format_base32(offset, 10);
}

Result<std::uint32_t> read_forward_varlen(ByteSpan bytes, std::uint64_t& pos, std::uint64_t end) {
  std::uint32_t value = 0;
  // Four bytes of seven bits make 28 bits, so the value cannot overflow. The high bit marks the
  // last byte: 0x01 0x80 gives 1 * 128 + 0 = 128.
  for (int i = 0; i < 4; ++i) {
    // On failure the position stays behind the bytes already consumed; it is not set back.
    if (pos >= end || pos >= bytes.size()) return fail("varlen value out of bounds");
    const std::uint8_t b = bytes[pos++];
    value = (value << 7) | (b & 0x7F);
    if (b & 0x80) return value;
  }
  return fail("unterminated varlen value");
}

UniqueTitles resolve_unique_titles(
    const std::map<std::uint64_t, std::vector<std::string>>& candidates) {
  UniqueTitles out;
  for (const auto& [position, titles] : candidates) {
    const std::set<std::string> distinct(titles.begin(), titles.end());
    // A position with an empty title list has no distinct title and so counts as ambiguous too.
    if (distinct.size() == 1) {
      out.titles.emplace(position, *distinct.begin());
    } else {
      out.ambiguous.insert(position);
    }
  }
  return out;
}

std::string kindle_html_to_text(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::string tag;
  std::string ref;
  // Depth of open skipped elements; text is written only at 0.
  int skip = 0;
  std::size_t pos = 0;
  while (pos < in.size()) {
    const char c = in[pos];
    if (c == '<') {
      const std::size_t close = in.find('>', pos + 1);
      if (close == std::string_view::npos) break;  // an unclosed tag shows nothing
      tag.assign(in.substr(pos + 1, close - pos - 1));
      pos = close + 1;
      const std::string_view t = text::trim_unicode_whitespace(tag);
      if (t.empty() || t[0] == '!' || t[0] == '?') continue;
      const bool closing = t[0] == '/';
      const std::string name = tag_name(closing ? t.substr(1) : t);
      if (is_skipped_name(name)) {
        if (closing) {
          const int before = skip;
          skip = std::max(0, skip - 1);
          // Only the outermost closing tag leaves a space. In "<svg><style>a</style>in
          // svg</svg>out" the depth is 2 at "</style>", which adds nothing, and 1 at "</svg>",
          // which adds one.
          if (before <= 1) out.push_back(' ');
        } else if (t.back() != '/') {
          // A self-closing tag has no end tag to lower the depth again, so "<script/>" must not
          // raise it.
          ++skip;
        }
      } else if (skip == 0 && is_block_name(name)) {
        out.push_back(' ');
      }
      continue;
    }
    if (skip > 0) {
      const std::size_t next = in.find('<', pos);
      pos = next == std::string_view::npos ? in.size() : next;
      continue;
    }
    if (c != '&') {
      out.push_back(c);
      ++pos;
      continue;
    }
    // A character reference: up to ';', or the character after 16 bytes.
    ++pos;
    ref.clear();
    bool ended = false;
    char terminator = 0;
    while (pos < in.size()) {
      const char r = in[pos++];
      // The size is tested before the character is added, so ref holds at most 17 bytes and the
      // next character ends it.
      if (r == ';' || ref.size() > 16) {
        ended = true;
        terminator = r;
        break;
      }
      ref.push_back(r);
    }
    if (ended && terminator == ';') {
      if (auto value = reference_value(ref)) {
        // The character goes straight to the output and is not scanned again: "&amp;lt;" becomes
        // "&lt;", not "<".
        append_utf8(out, *value);
        continue;
      }
    }
    // Anything unrecognised is written back as it was read. If the input ran out first, as in
    // "AT&T", there is no terminator to add.
    out.push_back('&');
    out += ref;
    if (ended) out.push_back(terminator);
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) { return collapse_unicode_whitespace(text); }

std::optional<std::string> kindle_label_text(std::string_view xhtml) {
  std::string text = collapse_whitespace(kindle_html_to_text(xhtml));
  // Markup without visible text, such as "<p> </p>", counts as no label.
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> kindle_snapshot_text(std::string_view text) {
  return book_extractor::chunk_source_snapshot(text);
}

std::string decode_mobi_text(std::uint32_t encoding, ByteSpan bytes) {
  const text::Encoding& chosen =
      encoding == 1252 ? text::windows1252_encoding() : text::utf8_encoding();
  return text::decode_with_bom_sniff(chosen, as_chars(bytes));
}

}  // namespace bq::formats::mobi
