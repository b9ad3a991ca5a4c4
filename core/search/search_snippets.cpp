#include "core/search/search_snippets.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::search {

namespace {

// What collapsing a text would find in it: white space (as
// collapse_unicode_whitespace finds it), and any of the characters markdown
// markers are made of.
struct CollapseScan {
  bool space = false;
  bool marker_characters = false;
};

// For each ASCII character, 1 for white space, 2 for a character of a
// markdown marker.
constexpr std::array<uint8_t, 128> kAsciiCollapseFlags = [] {
  std::array<uint8_t, 128> t{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[static_cast<unsigned char>(c)] = 1;
  for (const char c : {'*', '_', '#', '`'}) t[static_cast<unsigned char>(c)] = 2;
  return t;
}();

// A text by characters: the byte offset of every character, plus its end.
// ASCII text (most book text) is its own index and keeps no offsets.
class CharText {
 public:
  // With `scan`, what collapsing the text would find in it is noted there on
  // the same walk.
  explicit CharText(std::string_view text, CollapseScan* scan = nullptr)
      : text_(text), ascii_(std::all_of(text.begin(), text.end(), [](char c) {
          return static_cast<unsigned char>(c) < 0x80;
        })) {
    if (ascii_) {
      if (scan) {
        uint8_t flags = 0;
        for (const char c : text) flags |= kAsciiCollapseFlags[static_cast<unsigned char>(c)];
        note_ascii(flags, *scan);
      }
      return;
    }
    if (scan) {
      index<true>(*scan);
    } else {
      CollapseScan unused;
      index<false>(unused);
    }
  }
  CharText(const CharText&) = delete;
  CharText& operator=(const CharText&) = delete;

  size_t size() const { return ascii_ ? text_.size() : chars_; }
  // The number of characters slice(a, b) holds.
  size_t slice_size(size_t a, size_t b) const {
    b = std::min(b, size());
    return b - std::min(a, b);
  }
  // Characters [a, b), both clamped to the text.
  std::string_view slice(size_t a, size_t b) const {
    a = std::min(a, size());
    b = std::max(std::min(b, size()), a);
    if (ascii_) return text_.substr(a, b - a);
    return text_.substr(starts_[a], starts_[b] - starts_[a]);
  }
  // Character index of a byte offset that starts a character.
  size_t char_at_byte(size_t byte) const {
    if (ascii_) return std::min(byte, text_.size());
    const size_t* begin = starts_.get();
    return static_cast<size_t>(std::lower_bound(begin, begin + chars_ + 1, byte) - begin);
  }
  std::string_view text() const { return text_; }

 private:
  static void note_ascii(uint8_t flags, CollapseScan& scan) {
    scan.space = scan.space || (flags & 1) != 0;
    scan.marker_characters = scan.marker_characters || (flags & 2) != 0;
  }

  template <bool kScan>
  void index(CollapseScan& scan) {
    // A text has at most one character a byte: the offsets are written in
    // place, into storage that is not first filled, and then counted.
    starts_ = std::make_unique_for_overwrite<size_t[]>(text_.size() + 1);
    size_t* start = starts_.get();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t size = text_.size();
    uint8_t ascii_flags = 0;
    bool space = false;
    size_t pos = 0;
    while (pos < size) {
      // Runs of ideographs, the bulk of Chinese text, are measured whole,
      // each unit's start written as the run is read (the storage has room
      // for the eight written past a run: at most one character a byte).
      if (bytes[pos] >= 0xE4 && pos + 4 <= size && cjk_unit_at(bytes + pos) != 0) {
        const size_t end = cjk_run_end(bytes, pos, size, start);
        start += (end - pos) / 3;
        pos = end;
        continue;
      }
      *start++ = pos;
      // ASCII and well-formed three-byte units whose lead byte admits any
      // continuation (most CJK text) are measured without the decoder.
      const unsigned char byte = bytes[pos];
      if (byte < 0x80) {
        if constexpr (kScan) ascii_flags |= kAsciiCollapseFlags[byte];
        ++pos;
      } else if (((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) &&
                 pos + 2 < size && (bytes[pos + 1] & 0xC0) == 0x80 &&
                 (bytes[pos + 2] & 0xC0) == 0x80) {
        // The white space of such units lies below U+3001 (lead bytes E1
        // to E3).
        if constexpr (kScan) {
          if (byte <= 0xE3)
            space = space || is_unicode_whitespace(static_cast<char32_t>(
                                 ((byte & 0x0F) << 12) | ((bytes[pos + 1] & 0x3F) << 6) |
                                 (bytes[pos + 2] & 0x3F)));
        }
        pos += 3;
      } else {
        const Utf8Unit unit = decode_utf8_at(text_, pos);
        if constexpr (kScan) space = space || (unit.valid && is_unicode_whitespace(unit.code_point));
        pos += unit.length;
      }
    }
    *start = size;
    chars_ = static_cast<size_t>(start - starts_.get());
    if constexpr (kScan) {
      note_ascii(ascii_flags, scan);
      scan.space = scan.space || space;
    }
  }

  std::string_view text_;
  bool ascii_;
  // The first byte of each of the `chars_` characters, then the text's end.
  std::unique_ptr<size_t[]> starts_;
  size_t chars_ = 0;
};

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // Most texts hold none of what is replaced: they are left as they are.
  size_t hit = s.find(from);
  if (hit == std::string::npos) return;
  std::string out;
  size_t pos = 0;
  for (; hit != std::string::npos; hit = s.find(from, pos)) {
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// Every occurrence of `term` in the escaped piece wrapped in <mark>, except
// one that would cut a word: where the term starts with a word character of
// a spaced script and a word character comes right before it, or ends with
// one and one comes right after it ("cdv" is not marked inside "cdvnbgy").
void mark_occurrences(std::string& piece, std::string_view term) {
  if (term.empty()) return;
  const bool bounded_start = spaced_word_character(decode_utf8_at(term, 0).code_point);
  const bool bounded_end = spaced_word_character(decode_utf8_before(term, term.size()).code_point);
  size_t hit = piece.find(term);
  if (hit == std::string::npos) return;
  std::string out;
  size_t pos = 0;
  for (; hit != std::string::npos; hit = piece.find(term, hit + 1)) {
    if (hit < pos) continue;
    const size_t end = hit + term.size();
    if (bounded_start && hit > 0 &&
        spaced_word_character(decode_utf8_before(piece, hit).code_point))
      continue;
    if (bounded_end && end < piece.size() &&
        spaced_word_character(decode_utf8_at(piece, end).code_point))
      continue;
    out.append(piece, pos, hit - pos);
    out.append("<mark>").append(term).append("</mark>");
    pos = end;
  }
  if (pos == 0) return;
  out.append(piece, pos, std::string::npos);
  piece = std::move(out);
}

struct Replacement {
  std::string_view from;
  std::string_view to;
};

// `text` with every replacement applied in turn, each over the whole text.
std::string replace_in_turn(std::string_view text,
                            std::initializer_list<Replacement> replacements) {
  std::string s(text);
  for (const Replacement& r : replacements) replace_all(s, r.from, r.to);
  return s;
}

bool has_match(const SearchCandidate& c) { return c.match.match_class != MatchClass::kNone; }

std::string collapsed_query(const PreparedQuery& q) { return collapse_unicode_whitespace(q.raw); }

struct Anchor {
  size_t a = 0;
  size_t len = 1;
};

// The first byte offset where any non-empty term occurs; npos when none does.
// One pass that stops at the first hit, instead of a search per term.
size_t earliest_term_at(std::string_view text, const std::vector<std::string>& terms) {
  // The terms by their first byte.
  std::vector<const std::string*> ordered;
  for (const auto& t : terms)
    if (!t.empty()) ordered.push_back(&t);
  if (ordered.empty()) return std::string::npos;
  std::stable_sort(ordered.begin(), ordered.end(), [](const std::string* a, const std::string* b) {
    return static_cast<unsigned char>((*a)[0]) < static_cast<unsigned char>((*b)[0]);
  });
  std::array<uint16_t, 257> first{};
  for (const std::string* t : ordered) ++first[static_cast<unsigned char>((*t)[0]) + 1];
  for (size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
  // And by their first two bytes: in Chinese text most terms share their
  // first byte with most of the text's characters.
  std::bitset<65536> second;
  std::array<bool, 256> single{};
  for (const std::string* t : ordered) {
    const auto b0 = static_cast<unsigned char>((*t)[0]);
    if (t->size() == 1) {
      single[b0] = true;
    } else {
      second.set(size_t{b0} << 8 | static_cast<unsigned char>((*t)[1]));
    }
  }
  for (size_t p = 0; p < text.size(); ++p) {
    const auto byte = static_cast<unsigned char>(text[p]);
    if (first[byte] == first[byte + 1]) continue;
    if (!single[byte] &&
        (p + 1 == text.size() ||
         !second.test(size_t{byte} << 8 | static_cast<unsigned char>(text[p + 1]))))
      continue;
    for (size_t k = first[byte]; k < first[byte + 1]; ++k) {
      if (text.substr(p).starts_with(*ordered[k])) return p;
    }
  }
  return std::string::npos;
}

// Anchor of a hit without a match: the collapsed query, else the earliest
// term, else the start.
Anchor unmatched_anchor(const CharText& text, const PreparedQuery& q) {
  Anchor out;
  const std::string cq = collapsed_query(q);
  size_t max_term = q.terms.empty() ? 1 : 0;
  for (const auto& t : q.terms) max_term = std::max(max_term, utf8_length(t));
  out.len = std::max(utf8_length(cq), max_term);
  const size_t found = cq.empty() ? std::string::npos : find_bytes(text.text(), cq);
  if (found != std::string::npos) {
    out.a = text.char_at_byte(found);
    return out;
  }
  const size_t at = earliest_term_at(text.text(), q.terms);
  out.a = at == std::string::npos ? 0 : text.char_at_byte(at);
  return out;
}

Anchor matched_anchor(const SearchCandidate& c, size_t n) {
  Anchor out;
  out.a = std::min<size_t>(c.match.match_start, n - 1);
  out.len = c.match.match_end > c.match.match_start ? c.match.match_end - c.match.match_start : 1;
  return out;
}

std::string first_chars(std::string_view text, size_t count) {
  // As many ASCII bytes as characters are wanted are those characters.
  const std::string_view head = text.substr(0, count);
  if (std::all_of(head.begin(), head.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(head);
  return std::string(utf8_prefix(text, count));
}

// first_chars of `piece`, made from `chars` characters of a text by
// dropping some and collapsing runs of white space (or taken as they were):
// it has no more characters than those (a unit of UTF-8 joined with what
// followed a dropped character only takes up bytes that were units of their
// own), so a piece made from no more than `count` is kept whole uncounted.
std::string first_chars_of(std::string piece, size_t chars, size_t count) {
  if (chars <= count) return piece;
  return first_chars(piece, count);
}

}  // namespace

namespace {

constexpr std::array<std::string_view, 4> kMarkdownMarkers = {"**", "__", "##", "`"};

// Whether stripping the markers would change the text: only when it holds
// one, since each replacement that finds none leaves the text as it was for
// the next.
bool holds_markdown_marker(std::string_view text) {
  return std::any_of(kMarkdownMarkers.begin(), kMarkdownMarkers.end(),
                     [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

}  // namespace

std::string strip_markdown_markers(std::string_view text) {
  return replace_in_turn(text, {{kMarkdownMarkers[0], ""},
                                {kMarkdownMarkers[1], ""},
                                {kMarkdownMarkers[2], ""},
                                {kMarkdownMarkers[3], ""}});
}

std::string collapse_search_text(std::string_view text) {
  // Text without markers (most of it) is collapsed as it is, without first
  // being copied to strip none.
  const bool markers = holds_markdown_marker(text);
  const std::string copied = markers ? strip_markdown_markers(text) : std::string();
  const std::string_view stripped = markers ? std::string_view(copied) : text;
  const auto is_ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (!std::all_of(stripped.begin(), stripped.end(), is_ascii))
    return collapse_unicode_whitespace(stripped);
  // ASCII text (most of every hit is cut from it several times) is collapsed
  // a run of letters at a time.
  const auto is_space = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  std::string out;
  out.reserve(stripped.size());
  auto at = stripped.begin();
  while (at != stripped.end()) {
    const auto word = std::find_if_not(at, stripped.end(), is_space);
    if (word == stripped.end()) break;
    const auto end = std::find_if(word, stripped.end(), is_space);
    if (!out.empty()) out += ' ';
    out.append(word, end);
    at = end;
  }
  return out;
}

namespace {

// The texts a hit is cut from, each made and indexed by characters once for
// all the hit's parts: the content of a hit with a match; for one without,
// the content without markers (for the snippet) and that collapsed (for the
// marked terms and the context windows), each the content itself when
// making it would change nothing. Indexing the content finds whether it
// holds white space or markers: when it holds neither (most Chinese text),
// every cut of it collapses to itself.
class HitTexts {
 public:
  explicit HitTexts(const SearchCandidate& c)
      : matched_(has_match(c)), content_(c.content, &scan_) {
    const bool markers = scan_.marker_characters && holds_markdown_marker(c.content);
    plain_ = !scan_.space && !markers;
    collapsed_text_ = c.content;
    if (matched_ || plain_) return;
    if (markers) {
      stripped_ = strip_markdown_markers(c.content);
      stripped_chars_.emplace(stripped_);
    }
    collapsed_ =
        collapse_unicode_whitespace(markers ? std::string_view(stripped_) : std::string_view(c.content));
    collapsed_chars_.emplace(collapsed_);
    collapsed_text_ = collapsed_;
  }
  HitTexts(const HitTexts&) = delete;
  HitTexts& operator=(const HitTexts&) = delete;

  bool matched() const { return matched_; }
  // Whether every cut of the content collapses to itself.
  bool plain() const { return plain_; }
  // The content, for a hit with a match.
  const CharText& content() const { return content_; }
  const CharText& snippet_source() const { return stripped_chars_ ? *stripped_chars_ : content_; }
  const CharText& context_source() const {
    return collapsed_chars_ ? *collapsed_chars_ : content_;
  }
  // The collapsed content, for a hit without a match.
  std::string_view collapsed() const { return collapsed_text_; }
  // The anchor of a hit without a match in `text`, one of the texts above:
  // found once for the snippet and the context windows when both are cut
  // from the content.
  Anchor unmatched_anchor_in(const CharText& text, const PreparedQuery& q) const {
    if (&text != &content_) return unmatched_anchor(text, q);
    if (!content_anchor_) content_anchor_ = unmatched_anchor(text, q);
    return *content_anchor_;
  }

 private:
  bool matched_;
  CollapseScan scan_;
  CharText content_;
  bool plain_ = false;
  std::string stripped_;
  std::string collapsed_;
  std::optional<CharText> stripped_chars_;
  std::optional<CharText> collapsed_chars_;
  std::string_view collapsed_text_;
  mutable std::optional<Anchor> content_anchor_;
};

// collapse_search_text of a cut of a hit's content.
std::string collapsed_cut_of(const HitTexts& texts, std::string_view cut) {
  return texts.plain() ? std::string(cut) : collapse_search_text(cut);
}

std::vector<std::string> marked_terms(const SearchCandidate& c, const PreparedQuery& q,
                                      const HitTexts& texts) {
  const std::string collapsed = collapse_search_text(q.raw);
  if (texts.matched()) {
    const CharText& text = texts.content();
    const size_t n = text.size();
    const size_t from = std::min<size_t>(c.match.match_start, n);
    const size_t to = std::max(std::min<size_t>(c.match.match_end, n), from);
    if (q.key.empty()) return {};
    const std::u32string passage = normalize_match_key(text.slice(from, to));
    if (passage.find(q.key) == std::u32string::npos || collapsed.empty()) return {};
    return {collapsed};
  }
  if (collapsed.empty()) return {};
  if (!lowercase_contains(texts.collapsed(), collapsed)) return {};
  return {collapsed};
}

// A cut [from, to) of the text moved to the nearest spaces inside it, so
// that the snippet neither starts nor ends inside a word; never into the
// match [keep_from, keep_to), and no further than a few characters (text
// without spaces, such as Chinese, keeps its cut).
std::pair<size_t, size_t> word_bounded_cut(const CharText& text, size_t from, size_t to,
                                           size_t keep_from, size_t keep_to) {
  constexpr size_t kReach = 24;
  const auto space = [&](size_t i) {
    const std::string_view c = text.slice(i, i + 1);
    return c == " " || c == "\n" || c == "\t" || c == "\r";
  };
  if (from > 0 && !space(from - 1)) {
    for (size_t i = from; i < std::min(from + kReach, keep_from); ++i) {
      if (space(i)) {
        from = i + 1;
        break;
      }
    }
  }
  if (to < text.size() && !space(to)) {
    for (size_t i = to; i > std::max(keep_to, to > kReach ? to - kReach : 0);) {
      --i;
      if (space(i)) {
        to = i;
        break;
      }
    }
  }
  return {from, to};
}

std::string snippet(const SearchCandidate& c, const PreparedQuery& q,
                    const std::vector<std::string>& marked_terms, const HitTexts& texts) {
  const bool matched = texts.matched();
  const CharText& text = texts.snippet_source();
  const size_t n = text.size();
  if (n == 0) return "";
  const Anchor anchor = matched ? matched_anchor(c, n) : texts.unmatched_anchor_in(text, q);
  const size_t a = anchor.a;
  const size_t reach = a + std::max<size_t>(anchor.len, 100);
  const auto [from, to] = word_bounded_cut(text, a >= 50 ? a - 50 : 0, std::min(reach, n), a,
                                           std::min(a + anchor.len, n));
  std::string piece(text.slice(from, to));
  if (matched && !texts.plain()) piece = strip_markdown_markers(piece);
  piece = escape_html(piece);

  std::vector<std::string> terms;
  for (const auto& t : marked_terms) {
    std::string trimmed(trim_unicode_whitespace(t));
    if (!trimmed.empty()) terms.push_back(std::move(trimmed));
  }
  std::stable_sort(terms.begin(), terms.end(), [](const std::string& x, const std::string& y) {
    return utf8_length(x) > utf8_length(y);
  });
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  for (const auto& t : terms) {
    mark_occurrences(piece, escape_html(t));
  }

  std::string out;
  if (from > 0) out += "...";
  out += piece;
  if (to < n) out += "...";
  return out;
}

}  // namespace

std::string hit_snippet(const SearchCandidate& c, const PreparedQuery& q,
                        const std::vector<std::string>& marked_terms) {
  return snippet(c, q, marked_terms, HitTexts(c));
}

std::string plain_snippet(std::string_view snippet) {
  return collapse_unicode_whitespace(replace_in_turn(
      snippet, {{"<mark>", ""}, {"</mark>", ""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}));
}

namespace {

// Where the context windows of a hit centre: worked out once for every
// width the hit needs.
class ContextSource {
 public:
  ContextSource(const SearchCandidate& c, const PreparedQuery& q, const HitTexts& texts)
      : matched_(texts.matched()), texts_(texts), text_(texts.context_source()) {
    if (text_.size() > 0)
      anchor_ = matched_ ? matched_anchor(c, text_.size()) : texts.unmatched_anchor_in(text_, q);
  }

  std::string window(size_t width) const {
    const size_t n = text_.size();
    if (n == 0) return "";
    const size_t h = width / 2;
    const size_t from = anchor_.a >= h ? anchor_.a - h : 0;
    const size_t to = std::min(anchor_.a + std::max(anchor_.len, width - h), n);
    std::string piece(text_.slice(from, to));
    if (matched_ && !texts_.plain()) piece = collapse_search_text(piece);
    return first_chars_of(std::move(piece), text_.slice_size(from, to), width);
  }

 private:
  bool matched_;
  const HitTexts& texts_;
  const CharText& text_;
  Anchor anchor_;
};

}  // namespace

namespace {

std::string nlohmann_dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A string as JSON text, exactly as nlohmann_dump writes it: well-formed
// UTF-8 (all the text here) is escaped in place, in the same pass that finds
// it well formed; anything else goes through the library, which replaces
// ill-formed units.
void append_json_string(std::string& out, std::string_view s) {
  const size_t start = out.size();
  out += '"';
  size_t run = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      // Runs of ideographs, which need no escapes, are passed over whole.
      if (b >= 0xE4 && i + 4 <= s.size() && cjk_unit_at(bytes + i) != 0) {
        i = cjk_run_end(bytes, i + 3, s.size());
        continue;
      }
      // Well-formed three-byte units whose lead byte admits any
      // continuation (most CJK text) are measured without the decoder.
      if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && i + 2 < s.size() &&
          (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
        i += 3;
        continue;
      }
      const Utf8Unit unit = decode_utf8_at(s, i);
      if (!unit.valid) {
        out.resize(start);
        out += nlohmann_dump(nlohmann::json(std::string(s)));
        return;
      }
      i += unit.length;
      continue;
    }
    std::string_view escape;
    switch (b) {
      case '\b':
        escape = "\\b";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      default:
        if (b > 0x1F) {
          ++i;
          continue;
        }
    }
    out.append(s.substr(run, i - run));
    if (escape.empty()) {
      out += fmt::format("\\u{:04x}", b);
    } else {
      out += escape;
    }
    run = ++i;
  }
  out.append(s.substr(run));
  out += '"';
}

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
  return out;
}

std::string json_optional_string(const std::optional<std::string>& s) {
  return s ? json_string(*s) : std::string("null");
}

// A member of a JSON object: its key, and its value as JSON text.
struct JsonMember {
  std::string_view key;
  std::string value;
};

// A JSON object written as nlohmann_dump writes one, its members in the
// byte order of their keys: `fixed`, already in that order, merged with
// `stored`, in that order too (as a parsed object gives them). A stored
// member gives way to the fixed one of its key, and one keyed `dropped` is
// left out. The members are written as they come, never gathered and
// sorted.
std::string merged_json_object(const std::vector<std::pair<std::string, std::string>>& stored,
                               std::span<const JsonMember> fixed, std::string_view dropped = {}) {
  size_t size = 2;
  for (const auto& [key, value] : stored) size += key.size() + value.size() + 4;
  for (const JsonMember& m : fixed) size += m.key.size() + m.value.size() + 4;
  std::string out;
  out.reserve(size);
  out += '{';
  const auto write = [&](std::string_view key, std::string_view value) {
    if (out.size() > 1) out += ',';
    append_json_string(out, key);
    out += ':';
    out += value;
  };
  auto at = stored.begin();
  for (const JsonMember& m : fixed) {
    for (; at != stored.end() && std::string_view(at->first) <= m.key; ++at) {
      if (at->first != m.key && at->first != dropped) write(at->first, at->second);
    }
    write(m.key, m.value);
  }
  for (; at != stored.end(); ++at)
    if (at->first != dropped) write(at->first, at->second);
  out += '}';
  return out;
}

std::string search_evidence(const SearchCandidate& c, const HitTexts& texts) {
  const CharText& text = texts.content();
  const size_t n = text.size();
  const size_t a = std::min<size_t>(c.match.match_start, n == 0 ? 0 : n - 1);
  const size_t e = a < c.match.match_end ? std::min<size_t>(c.match.match_end, n) : a + 1;
  const size_t ws = std::min<size_t>(c.match.window_start, n);
  const size_t we = std::max(std::min<size_t>(c.match.window_end, n), ws);
  // The first `count` characters of [from, to) without markers, collapsed.
  const auto collapsed_cut = [&](size_t from, size_t to, size_t count) {
    return first_chars_of(collapsed_cut_of(texts, text.slice(from, to)),
                          text.slice_size(from, to), count);
  };
  std::string aligned = json_string(collapsed_cut(ws, we, 256));
  std::string left = json_string(collapsed_cut(a >= 96 ? a - 96 : 0, a, 96));
  std::string right = json_string(collapsed_cut(e, std::min(e + 96, n), 96));
  const size_t len = e > a ? e - a : 0;
  const size_t A = std::min<size_t>({std::max<size_t>(len, 16), n, 64});
  const size_t h = A / 2;
  std::vector<std::pair<size_t, size_t>> ranges;
  const size_t centre = a + len / 2;
  const size_t r0 = centre >= h ? centre - h : 0;
  ranges.emplace_back(r0, r0 + A);
  if (A < len) {
    ranges.emplace_back(a, a + A);
    ranges.emplace_back(e >= A ? e - A : 0, e);
  }
  ranges.emplace_back(a >= h ? a - h : 0, std::min(e + h, n));
  std::vector<std::string> kept;
  for (const auto& [from, to] : ranges) {
    std::string anchor = collapsed_cut(from, to, 64);
    if (utf8_length(anchor) <= 1) continue;
    if (std::find(kept.begin(), kept.end(), anchor) != kept.end()) continue;
    kept.push_back(std::move(anchor));
  }
  // In the byte order of their keys.
  const JsonMember members[] = {
      {"aligned_source_text", std::move(aligned)},
      {"approximate_chunk_offset", std::to_string(a)},
      {"exact_anchors", json_string_array(kept)},
      {"left_context", std::move(left)},
      {"match_class", json_string(c.match.class_text)},
      {"right_context", std::move(right)},
      {"version", "1"},
  };
  return merged_json_object({}, members);
}

// The members of a stored locator written as the JSON library writes a flat
// object of strings (compact, its keys in byte order, each once, nothing to
// escape, well-formed UTF-8), which is what the index keeps for most books:
// each key with its value as JSON text, exactly as parsing and writing it
// back gives them. False for anything else, which the library then reads.
bool read_plain_string_members(std::string_view text,
                               std::vector<std::pair<std::string, std::string>>& members) {
  members.clear();
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  // A string's contents from `at` (after its opening quote), up to the
  // closing quote, which `at` is left past.
  const auto string_at = [&](size_t& at, std::string_view& out) {
    const size_t start = at;
    for (; at < text.size(); ++at) {
      const auto b = static_cast<unsigned char>(text[at]);
      if (b == '"') break;
      if (b == '\\' || b < 0x20) return false;
    }
    if (at >= text.size()) return false;
    out = text.substr(start, at - start);
    ++at;
    return true;
  };
  size_t at = 1;
  if (text.size() == 2) return true;
  while (true) {
    std::string_view key, value;
    if (text[at] != '"') return false;
    ++at;
    if (!string_at(at, key) || at >= text.size() || text[at] != ':') return false;
    ++at;
    if (at >= text.size() || text[at] != '"') return false;
    const size_t value_start = at;
    ++at;
    if (!string_at(at, value)) return false;
    if (!members.empty() && !(std::string_view(members.back().first) < key)) return false;
    members.emplace_back(std::string(key), std::string(text.substr(value_start, at - value_start)));
    if (at >= text.size()) return false;
    if (text[at] == '}') return at + 1 == text.size() && is_valid_utf8(text);
    if (text[at] != ',') return false;
    ++at;
    if (at >= text.size()) return false;
  }
}

// The locator is written member by member; only the stored locator's own
// members are read and written through the JSON library, unless they are
// plain strings.
std::string locator_json(const SearchCandidate& c, const PreparedQuery& q,
                         const std::string& snippet_text,
                         const std::vector<std::string>& marked_terms,
                         const std::optional<std::string>& search_hint, const HitTexts& texts) {
  // The stored locator's own members, in the byte order of their keys.
  std::vector<std::pair<std::string, std::string>> own;
  std::string engine = "foliate";
  const auto take_engine = [&](std::string_view value) {
    const std::string_view trimmed = trim_unicode_whitespace(value);
    if (!trimmed.empty()) engine = std::string(trimmed);
  };
  if (c.locator_json && read_plain_string_members(*c.locator_json, own)) {
    for (const auto& [key, value] : own) {
      // The value with its quotes, which it needs no escapes within.
      if (key == "engine") take_engine(std::string_view(value).substr(1, value.size() - 2));
    }
  } else {
    own.clear();
    nlohmann::json stored;
    if (c.locator_json) stored = nlohmann::json::parse(*c.locator_json, nullptr, false);
    if (stored.is_object()) {
      own.reserve(stored.size());
      for (const auto& [key, value] : stored.items()) own.emplace_back(key, nlohmann_dump(value));
      if (auto it = stored.find("engine"); it != stored.end() && it->is_string())
        take_engine(it->get_ref<const std::string&>());
    }
  }
  const bool evidence =
      engine == "foliate" && c.source_kind == SourceKind::kBookText && has_match(c);
  std::string hint_json = json_optional_string(search_hint);
  // The members a hit's locator gives, in the byte order of their keys; they
  // take the place of the stored ones of the same keys, and the search
  // evidence, when the hit has none, leaves out a stored one.
  std::vector<JsonMember> members;
  members.reserve(14);
  members.push_back({"book_uuid", json_string(c.book_uuid)});
  members.push_back({"chapter_label", json_string(collapse_search_text(c.chapter_title))});
  members.push_back({"chunk_index", std::to_string(c.chunk_index)});
  members.push_back({"engine", json_string(engine)});
  members.push_back({"href", json_optional_string(c.href)});
  members.push_back({"marked_terms", json_string_array(marked_terms)});
  members.push_back({"query", json_string(collapse_search_text(q.raw))});
  if (evidence) members.push_back({"search_evidence", search_evidence(c, texts)});
  members.push_back({"search_hint", hint_json});
  members.push_back({"section_index", std::to_string(c.section_index)});
  members.push_back({"snippet_text", json_string(snippet_text)});
  members.push_back({"source_snapshot", std::move(hint_json)});
  members.push_back({"target_kind", "\"locator\""});
  members.push_back({"version", "1"});
  return merged_json_object(own, members, "search_evidence");
}

}  // namespace

TextSearchHit build_text_search_hit(const SearchCandidate& c, const PreparedQuery& q,
                                    bool with_locations, bool with_expanded_context) {
  TextSearchHit hit;
  hit.book_uuid = c.book_uuid;
  hit.chapter_title = c.chapter_title;
  const HitTexts texts(c);
  hit.marked_terms = marked_terms(c, q, texts);
  hit.snippet = snippet(c, q, hit.marked_terms, texts);
  hit.note_uuid = c.note_uuid;
  hit.href = c.href;
  hit.section_index = c.section_index;
  hit.chunk_index = c.chunk_index;
  hit.score = c.score;
  hit.source_kind = c.source_kind;
  if (!with_locations) return hit;
  const ContextSource context(c, q, texts);
  if (c.source_kind == SourceKind::kBookText && with_expanded_context)
    hit.expanded_context = context.window(1400);
  std::string hint = context.window(180);
  hit.source_snapshot =
      hint.empty() ? c.source_snapshot : std::optional<std::string>(std::move(hint));
  hit.locator_json =
      locator_json(c, q, plain_snippet(hit.snippet), hit.marked_terms, hit.source_snapshot, texts);
  return hit;
}

}  // namespace bq::search
