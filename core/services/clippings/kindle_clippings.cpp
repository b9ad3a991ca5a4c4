/*
 * Turns clippings text into records: the text is cut at each separator, a piece is split into
 * title, header and body lines, and the header is tried against the Chinese pattern, then the
 * English one. The matchers work on code points but hand back views into the header line, which
 * are converted to owned values while the text is still there. A piece that matches neither form
 * is skipped, while a location number that cannot be converted ends the whole parse. The identity
 * hash comes last, as it is built from the filled fields.
 */
#include "core/services/clippings/kindle_clippings.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/utils/text.h"

namespace bq::clippings {

namespace {

constexpr std::string_view kSeparator = "==========";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";

// Removes repeated marks at both ends, not just one; marks inside the text stay.
std::string_view strip_byte_order_marks(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  while (text.ends_with(kByteOrderMark)) text.remove_suffix(kByteOrderMark.size());
  return text;
}

// Reads a run of decimal digits as a signed 32-bit number, digit by digit,
// so that a digit outside 0-9 and an overflow are told apart in the order
// they occur.
Result<int32_t> parse_int32(std::string_view digits) {
  if (digits.empty()) return fail("cannot parse integer from empty string");
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(std::string(kInvalidDigit));
    value = value * 10 + (c - '0');
    // Checked after every digit, so `value` stays far inside 64 bits however long the run is:
    // 99999999999 fails at its tenth digit.
    if (value > std::numeric_limits<int32_t>::max()) return fail(std::string(kTooLarge));
  }
  return static_cast<int32_t>(value);
}

// The header as code points with the byte offset of each, so that captures
// can be cut from the original text.
struct CodePoints {
  std::vector<char32_t> cp;
  std::vector<size_t> offset;  // one more entry than cp: the end
  // Borrowed from the caller: slices point into that line and live as long as its bytes do.
  std::string_view text;

  explicit CodePoints(std::string_view line) : text(line) {
    size_t pos = 0;
    while (pos < line.size()) {
      const Utf8Unit unit = decode_utf8_at(line, pos);
      cp.push_back(unit.code_point);
      offset.push_back(pos);
      pos += unit.length;
    }
    // Lets slice(from, size()) reach the end of the line without a special case.
    offset.push_back(line.size());
  }
  size_t size() const { return cp.size(); }
  // Takes code point indices, which must not exceed size(); nothing checks them here.
  std::string_view slice(size_t from, size_t to) const {
    return text.substr(offset[from], offset[to] - offset[from]);
  }
  // A word that would run past the end is a mismatch, so callers may test positions at or beyond
  // the end.
  bool at(size_t i, std::u32string_view word) const {
    if (i + word.size() > cp.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      if (cp[i + k] != word[k]) return false;
    }
    return true;
  }
  // ASCII letters compared without regard to case.
  bool at_ascii_caseless(size_t i, std::string_view word) const {
    if (i + word.size() > cp.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      const char32_t c = cp[i + k];
      // The range test must come before the cast, which would cut U+0179 down to 0x79 and match it
      // with "y".
      if (c > 0x7F || ascii_lower(static_cast<char>(c)) != ascii_lower(word[k])) return false;
    }
    return true;
  }
  bool space(size_t i) const { return i < cp.size() && is_unicode_whitespace(cp[i]); }
  // Decimal digits of any script count here; parse_int32 later refuses those outside 0-9.
  bool digit(size_t i) const {
    return i < cp.size() && u_charType(static_cast<UChar32>(cp[i])) == U_DECIMAL_DIGIT_NUMBER;
  }
  size_t skip_spaces(size_t i) const {
    while (space(i)) ++i;
    return i;
  }
  size_t skip_digits(size_t i) const {
    while (digit(i)) ++i;
    return i;
  }
};

// Larger than any real index: there is no such word from here on.
constexpr size_t kNone = static_cast<size_t>(-1);

// Views into the header line, with numbers still as text so that parse_record decides which bad
// number is an error. `location_end` is empty for a single location, and `kind` starts as a
// highlight, so the matchers set it only for a note.
struct HeaderFields {
  KindleClippingKind kind = KindleClippingKind::kHighlight;
  std::string_view page;
  std::string_view location_start;
  std::optional<std::string_view> location_end;
  std::string_view created_at;
};

// "位置 #80-81）的标注 … 添加于 …" from `i` on: the locations, the kind and
// the added-on text. Lazy as the device's pattern is: the first "添加于"
// after the kind word that has any text behind it.
std::optional<HeaderFields> chinese_tail(const CodePoints& h, size_t i,
                                         const std::vector<size_t>& next_added) {
  if (!h.at(i, U"位置")) return std::nullopt;
  size_t k = h.skip_spaces(i + 2);
  if (!h.at(k, U"#")) return std::nullopt;
  HeaderFields fields;
  const size_t start = k + 1;
  k = h.skip_digits(start);
  if (k == start) return std::nullopt;
  fields.location_start = h.slice(start, k);
  // A hyphen counts only with a digit behind it. "80-81" gives 80 and 81, while for "80-）" `k`
  // stays at the hyphen and the bracket test below fails.
  if (h.at(k, U"-") && h.digit(k + 1)) {
    const size_t end = h.skip_digits(k + 1);
    fields.location_end = h.slice(k + 1, end);
    k = end;
  }
  if (!h.at(k, U"）的")) return std::nullopt;
  k += 2;
  if (h.at(k, U"笔记")) {
    fields.kind = KindleClippingKind::kNote;
  } else if (!h.at(k, U"标注")) {
    return std::nullopt;
  }
  // Both kind words are two code points long and one has just matched, so k + 2 is at most size(),
  // the last index of the table.
  const size_t a = next_added[k + 2];
  // The added-on word is three code points long. If nothing follows this one, there is no later
  // one either, so the search can end.
  if (a == kNone || a + 3 == h.size()) return std::nullopt;
  fields.created_at = trim_unicode_whitespace(h.slice(a + 3, h.size()));
  return fields;
}

// "- … 第 5 页 … 位置 #80-81）的标注 … 添加于 …": the leftmost page whose
// rest matches, then the first location part after it that completes the
// header.
std::optional<HeaderFields> match_chinese_header(const CodePoints& h) {
  if (!h.at(0, U"- ")) return std::nullopt;
  // The tail from each "位置" does not depend on the page before it, so it is
  // worked out once per position, from the right.
  std::vector<size_t> next_added(h.size() + 1, kNone);
  // Each entry is the nearest added-on word at or after `i`, so a tail finds its word with one
  // look instead of a search.
  for (size_t i = h.size(); i-- > 0;) {
    next_added[i] = h.at(i, U"添加于") ? i : next_added[i + 1];
  }
  std::vector<std::optional<HeaderFields>> next_tail(h.size() + 1);
  // Stops at 2, behind the leading "- ". A position without a tail of its own takes over its right
  // neighbour's, and the extra last entry stays empty to start this off.
  for (size_t i = h.size(); i-- > 2;) {
    auto here = chinese_tail(h, i, next_added);
    next_tail[i] = here ? std::move(here) : next_tail[i + 1];
  }
  for (size_t i = 2; i < h.size(); ++i) {
    if (!h.at(i, U"第")) continue;
    const size_t digits = h.skip_spaces(i + 1);
    const size_t after_digits = h.skip_digits(digits);
    if (after_digits == digits) continue;
    const size_t page_word = h.skip_spaces(after_digits);
    if (!h.at(page_word, U"页")) continue;
    // In "- 您在第 5 页（位置 #80-81）的标注 | 添加于 x" the page word is at 8, and entry 9 holds the tail that
    // starts at 10. With the page word at the very end, the index is size(), still inside the
    // table.
    if (auto tail = next_tail[page_word + 1]) {
      tail->page = h.slice(digits, after_digits);
      return tail;
    }
  }
  return std::nullopt;
}

// "- Your Highlight on page 5 | Location 80-81 | Added on Monday, …" (or
// "Your Note"), with the same fields as the Chinese form: page, one or two
// locations, kind and the added-on text.
std::optional<HeaderFields> match_english_header(const CodePoints& h) {
  if (!h.at(0, U"- ")) return std::nullopt;
  size_t k = h.skip_spaces(2);
  if (!h.at_ascii_caseless(k, "your")) return std::nullopt;
  k += 4;
  // Tested by itself because skip_spaces also accepts no space at all; "YourNote" must not match.
  if (!h.space(k)) return std::nullopt;
  k = h.skip_spaces(k);
  HeaderFields fields;
  if (h.at_ascii_caseless(k, "highlight")) {
    k += 9;
  } else if (h.at_ascii_caseless(k, "note")) {
    fields.kind = KindleClippingKind::kNote;
    k += 4;
  } else {
    return std::nullopt;
  }
  // Words separated by white space, then a number.
  const auto words_then_number = [&](size_t at, std::initializer_list<std::string_view> words,
                                     std::string_view& number) -> std::optional<size_t> {
    // White space may be missing before a word but not behind it, so "|Location 10" matches and
    // "|Location10" does not. The result is the position just behind the number.
    for (std::string_view word : words) {
      at = h.skip_spaces(at);
      if (!h.at_ascii_caseless(at, word)) return std::nullopt;
      at += word.size();
      if (!h.space(at)) return std::nullopt;
    }
    at = h.skip_spaces(at);
    const size_t end = h.skip_digits(at);
    if (end == at) return std::nullopt;
    number = h.slice(at, end);
    return end;
  };
  const auto bar = [&](size_t at) -> std::optional<size_t> {
    at = h.skip_spaces(at);
    if (!h.at(at, U"|")) return std::nullopt;
    return at + 1;
  };
  auto pos = words_then_number(k, {"on", "page"}, fields.page);
  if (!pos) return std::nullopt;
  pos = bar(*pos);
  if (!pos) return std::nullopt;
  pos = words_then_number(*pos, {"location"}, fields.location_start);
  if (!pos) return std::nullopt;
  if (h.at(*pos, U"-") && h.digit(*pos + 1)) {
    const size_t end = h.skip_digits(*pos + 1);
    fields.location_end = h.slice(*pos + 1, end);
    pos = end;
  }
  pos = bar(*pos);
  if (!pos) return std::nullopt;
  size_t at = h.skip_spaces(*pos);
  if (!h.at_ascii_caseless(at, "added")) return std::nullopt;
  at += 5;
  if (!h.space(at)) return std::nullopt;
  at = h.skip_spaces(at);
  if (!h.at_ascii_caseless(at, "on")) return std::nullopt;
  at += 2;
  // White space is required here, while the Chinese form takes text directly behind its added-on
  // word.
  if (!h.space(at)) return std::nullopt;
  fields.created_at = trim_unicode_whitespace(h.slice(at, h.size()));
  if (fields.created_at.empty()) return std::nullopt;
  return fields;
}

// Title, and author from a trailing ASCII "(…)" that is not the whole line.
void split_title_line(std::string_view line, KindleClipping& clipping) {
  // The last bracket counts: "A (first) (Ann)" gives the title "A (first)" and the author "Ann".
  const size_t open = line.rfind('(');
  if (open != std::string_view::npos && open != 0 && line.ends_with(')')) {
    clipping.title = std::string(trim_unicode_whitespace(line.substr(0, open)));
    // The 2 stands for both brackets: "Book (Ann)" has 10 bytes with the bracket at 5, which
    // leaves 3 for "Ann".
    std::string author(trim_unicode_whitespace(line.substr(open + 1, line.size() - open - 2)));
    // Blank brackets, as in "The Book ( )", still leave the title but give no author.
    if (!author.empty()) clipping.author = std::move(author);
    return;
  }
  clipping.title = std::string(line);
}

// The page is left out, so records that differ only in page share an identity. Title and author
// are folded, whereas the body only has its white space collapsed and keeps its case. Any change
// to this format changes the ids, and clippings imported earlier would no longer be recognised.
std::string identity_text(const KindleClipping& c) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}", normalize_kindle_text(c.title),
                     normalize_kindle_text(c.author.value_or("")), kindle_kind_word(c.kind),
                     c.location_start, c.location_end, c.created_at_label,
                     collapse_unicode_whitespace(c.text));
}

// Lines cut at "\n", a "\r" before it belonging to the line end; a final
// line end gives no extra line.
std::vector<std::string_view> split_lines(std::string_view piece) {
  std::vector<std::string_view> lines;
  while (!piece.empty()) {
    const size_t nl = piece.find('\n');
    // Without a line break `nl` is npos, and substr then takes all that is left.
    std::string_view line = piece.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    piece.remove_prefix(nl + 1);
  }
  return lines;
}

// Has three outcomes: a clipping, an empty optional for a piece to skip, and an error that ends
// the whole parse.
Result<std::optional<KindleClipping>> parse_record(std::string_view piece) {
  // After a cut the piece starts with the rest of the separator's line; trimming its line end
  // makes lines[0] the title.
  piece = trim_unicode_whitespace(strip_byte_order_marks(piece));
  const auto lines = split_lines(piece);
  if (lines.size() < 2) return std::optional<KindleClipping>();
  const CodePoints header(trim_unicode_whitespace(lines[1]));
  auto fields = match_chinese_header(header);
  if (!fields) fields = match_english_header(header);
  if (!fields) return std::optional<KindleClipping>();
  std::string body;
  for (size_t i = 2; i < lines.size(); ++i) {
    // Blank lines inside the body stay, and the one under the header goes with the trim below.
    // Joining with "\n" gives files with "\r\n" the same text.
    if (i > 2) body += '\n';
    body += lines[i];
  }
  KindleClipping clipping;
  clipping.text = std::string(trim_unicode_whitespace(body));
  // Comes before the numbers are converted, so a record without a body is skipped even if its
  // location is too large.
  if (clipping.text.empty()) return std::optional<KindleClipping>();
  // Marks are stripped once more because the first trim may have bared one that stood behind a
  // line break.
  split_title_line(trim_unicode_whitespace(strip_byte_order_marks(lines[0])), clipping);
  clipping.kind = fields->kind;
  // A page that does not convert is just left unset, unlike the locations below, whose error is
  // returned.
  if (auto page = parse_int32(fields->page)) clipping.page = *page;
  clipping.location_start = BQ_TRY(parse_int32(fields->location_start));
  clipping.location_end =
      fields->location_end ? BQ_TRY(parse_int32(*fields->location_end)) : clipping.location_start;
  clipping.created_at_label = std::string(fields->created_at);
  // Must follow the assignments above, since identity_text reads those fields.
  clipping.external_id = "kindle-clipping:v1:" + fnv1a_hex(identity_text(clipping));
  return std::optional<KindleClipping>(std::move(clipping));
}

// The characters that the folding removes besides white space.
constexpr std::array<char32_t, 12> kFoldedAway = {U'"',      U'\'',     U',',      U'-',
                                                  U'.',      U':',      U'_',      U'\u3002',
                                                  U'\u300A', U'\u300B', U'\uFF0C', U'\uFF1A'};

}  // namespace

// These words are part of the identity text, so changing one changes the ids of such clippings.
std::string_view kindle_kind_word(KindleClippingKind kind) {
  return kind == KindleClippingKind::kNote ? "note" : "highlight";
}

Result<std::vector<KindleClipping>> parse_kindle_clippings(std::string_view text) {
  std::vector<KindleClipping> clippings;
  while (true) {
    // The separator is found anywhere, even in the middle of a line, where it ends the clipping.
    const size_t cut = text.find(kSeparator);
    auto clipping = BQ_TRY(parse_record(text.substr(0, cut)));
    if (clipping) clippings.push_back(std::move(*clipping));
    // Tested after parsing, so a last record without a closing separator is still taken.
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + kSeparator.size());
  }
  return clippings;
}

std::string normalize_kindle_text(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Unit unit = decode_utf8_at(text, pos);
    // Only properly decoded characters are looked up in the list; other bytes are copied as they
    // are.
    const bool dropped = is_unicode_whitespace(unit.code_point) ||
                         (unit.valid && std::find(kFoldedAway.begin(), kFoldedAway.end(),
                                                  unit.code_point) != kFoldedAway.end());
    if (!dropped) kept.append(text.substr(pos, unit.length));
    pos += unit.length;
  }
  // The whole string is lower-cased at once, and it may grow: U+0130 becomes "i" followed by
  // U+0307.
  return unicode_lowercase(kept);
}

std::string format_kindle_location_label(std::optional<int32_t> page, int32_t location_start,
                                         int32_t location_end) {
  const std::string location = location_start != location_end
                                   ? fmt::format("位置 #{}-{}", location_start, location_end)
                                   : fmt::format("位置 #{}", location_start);
  if (!page) return location;
  return fmt::format("第 {} 页，{}", *page, location);
}

std::string fnv1a_hex(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  // Unsigned, because a negative char would spread its sign over the upper bits of the hash.
  for (unsigned char c : bytes) {
    hash ^= c;
    // Overflow is part of the algorithm: unsigned arithmetic wraps at 64 bits.
    hash *= 1099511628211ull;
  }
  // Zero padding keeps the length at 16 digits for small values too.
  return fmt::format("{:016x}", hash);
}

}  // namespace bq::clippings
