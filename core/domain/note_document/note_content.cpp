/*
 * Splits a note's HTML into its div elements by plain text search, without building a tree, and
 * offers the text clean-up and cluster counting used on the pieces. The tokenizer repeatedly asks
 * for the next complete div, continues behind its end tag, and reads the two block attributes from
 * the start tag. Plain text is made by dropping tags, decoding entities and collapsing white
 * space, in that order. Truncation and cluster offsets both step through a cursor that opens ICU
 * on first need and reports failure instead of guessing.
 */
#include "core/domain/note_document/note_content.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "core/utils/text.h"

namespace bq::domain {
namespace {

// Case-insensitive search for an ASCII lower-case needle.
size_t find_ascii_nocase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.size() > text.size()) {
    return std::string_view::npos;
  }
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && ascii_lower(text[i + k]) == needle[k]) {
      ++k;
    }
    if (k == needle.size()) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Letters and digits of any script and the underscore.
bool is_word_char(char32_t c) {
  // ASCII is settled here without a Unicode lookup. Above it, combining marks are not in the mask
  // and so count as a word boundary.
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Both views point into the searched content and are valid only as long as it is. `end` is the
// offset just behind "</div>", where the next search starts.
struct DivMatch {
  std::string_view attributes;
  std::string_view inner;
  size_t end = 0;
};

// The first match at or after `from` of "<div" (any case) followed by a
// word boundary, the attributes up to the first ">", and the shortest inner
// text up to the first "</div>" (any case).
std::optional<DivMatch> next_div(std::string_view content, size_t from) {
  size_t pos = from;
  while ((pos = find_ascii_nocase(content, "<div", pos)) != std::string_view::npos) {
    size_t after = pos + 4;
    if (after < content.size()) {
      // "<divx>" is no div, so the search moves one byte on and tries again. A byte that does not
      // decode counts as a boundary, so the div is accepted.
      Utf8Unit next = decode_utf8_at(content, after);
      if (next.valid && is_word_char(next.code_point)) {
        ++pos;
        continue;
      }
    }
    size_t close = content.find('>', after);
    if (close == std::string_view::npos) {
      return std::nullopt;  // no later start can find a ">" either
    }
    // The first end tag wins even when divs are nested: "<div><div>a</div>b</div>" gives the inner
    // text "<div>a", and the rest, "b</div>", has no start tag left to match.
    size_t end_tag = find_ascii_nocase(content, "</div>", close + 1);
    if (end_tag == std::string_view::npos) {
      // A later start would look from this ">" or one further on, so it could not find an end tag
      // either. Returning now also avoids searching the rest again for each unclosed div.
      return std::nullopt;
    }
    // For "<div>a</div>" the start tag closes at 4 and the end tag starts at 6, so the attributes
    // are empty, the inner text is the one byte at 5, and `end` is 12.
    return DivMatch{content.substr(after, close - after),
                    content.substr(close + 1, end_tag - close - 1), end_tag + 6};
  }
  return std::nullopt;
}

// Stops at the first byte that does not decode, and returns text.size() when only white space is
// left, so callers have to check the bound before reading.
size_t skip_white_space(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    Utf8Unit unit = decode_utf8_at(text, pos);
    if (!unit.valid || !is_unicode_whitespace(unit.code_point)) {
      break;
    }
    pos += unit.length;
  }
  return pos;
}

}  // namespace

std::vector<NoteContentToken> note_block_elements(std::string_view html) {
  std::vector<NoteContentToken> tokens;
  size_t from = 0;
  while (std::optional<DivMatch> match = next_div(html, from)) {
    NoteContentToken token;
    token.html = std::string(match->inner);
    token.block_id = note_block_attribute(kBlockIdAttribute, match->attributes);
    token.block_type = note_block_attribute(kBlockTypeAttribute, match->attributes);
    tokens.push_back(std::move(token));
    // The end lies behind the whole match, so each round moves forward. Text between two divs is
    // in no token and is dropped.
    from = match->end;
  }
  return tokens;
}

std::vector<NoteContentToken> tokenize_note_content(std::string_view content) {
  std::vector<NoteContentToken> tokens = note_block_elements(content);
  if (tokens.empty()) {
    tokens.push_back({std::string(content), std::nullopt, std::nullopt});
  }
  return tokens;
}

// name, white space, "=", white space, then a double-quoted value without
// entity decoding; the first occurrence that has this shape wins.
std::optional<std::string> note_block_attribute(std::string_view name,
                                                std::string_view attributes) {
  if (name != kBlockIdAttribute && name != kBlockTypeAttribute) {
    return std::nullopt;
  }
  size_t pos = 0;
  while ((pos = attributes.find(name, pos)) != std::string_view::npos) {
    size_t at = skip_white_space(attributes, pos + name.size());
    // Moves one byte past this occurrence before its shape is tested, so each `continue` below
    // goes on to the next occurrence.
    ++pos;
    if (at >= attributes.size() || attributes[at] != '=') {
      continue;
    }
    at = skip_white_space(attributes, at + 1);
    if (at >= attributes.size() || attributes[at] != '"') {
      continue;
    }
    size_t close = attributes.find('"', at + 1);
    if (close == std::string_view::npos) {
      continue;
    }
    // An empty value comes back as an empty string, not as none, so an element with an empty id
    // still counts as a block.
    return std::string(attributes.substr(at + 1, close - at - 1));
  }
  return std::nullopt;
}

std::string html_to_plain_text(std::string_view html) {
  std::string visible;
  visible.reserve(html.size());
  bool in_tag = false;
  // Going byte by byte is fine for UTF-8, since "<" and ">" never occur inside a multi-byte
  // character. A "<" that is never closed drops the rest of the text, and a stray ">" is dropped:
  // "1 > 0" becomes "1 0". A tag leaves no space behind, so "<p>one</p><p>two</p>" becomes
  // "onetwo".
  for (char c : html) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      visible += c;
    }
  }
  // Decoding comes after the tags are gone, so "&lt;b&gt;" survives as the text "<b>". It comes
  // before collapsing, so the spaces made from "&nbsp;" are merged too.
  return collapse_whitespace(decode_html_entities(visible));
}

std::string decode_html_entities(std::string_view text) {
  struct Entity {
    std::string_view reference;
    char replacement;
  };
  static constexpr Entity kEntities[] = {
      {"&nbsp;", ' '}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      bool replaced = false;
      for (const Entity& e : kEntities) {
        if (text.substr(i, e.reference.size()) == e.reference) {
          out += e.replacement;
          // Skips the whole reference without looking at the replacement again, so "&amp;lt;"
          // becomes "&lt;" and not "<".
          i += e.reference.size();
          replaced = true;
          break;
        }
      }
      if (replaced) {
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) { return collapse_unicode_whitespace(text); }

std::optional<std::string> non_blank_text(std::string_view text) {
  std::string collapsed = collapse_whitespace(text);
  if (collapsed.empty()) {
    return std::nullopt;
  }
  return collapsed;
}

// Keeps only a view, so the text has to outlive the cursor and stay unchanged.
GraphemeCursor::GraphemeCursor(std::string_view text) : text_(text) {}

GraphemeCursor::~GraphemeCursor() {
  // Both pointers stay null when the text never needed ICU.
  if (iterator_) ubrk_close(iterator_);
  if (utext_) utext_close(utext_);
}

std::optional<size_t> GraphemeCursor::next_end(size_t pos) {
  // An ASCII character followed by another (or by the end) is a cluster of
  // its own, but for CR LF: no ASCII character extends, joins or prefixes a
  // cluster. Only text with other characters is left to ICU.
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (ascii(text_[pos])) {
    if (pos + 1 == text_.size()) return pos + 1;
    if (ascii(text_[pos + 1])) {
      // In "a\r\nb" the cluster at 1 ends at 3, while the "a" at 0 ends at 1.
      return text_[pos] == '\r' && text_[pos + 1] == '\n' ? pos + 2 : pos + 1;
    }
  }
  if (!opened_) {
    // Set before the attempt, so a failed open is remembered through ok_ and not repeated at each
    // step.
    opened_ = true;
    // ICU calls do nothing when handed a status that already holds an error, so one check at the
    // end covers all three.
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUTF8(nullptr, text_.data(), static_cast<int64_t>(text_.size()), &status);
    iterator_ = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(iterator_, utext_, &status);
    ok_ = U_SUCCESS(status);
  }
  if (!ok_) return std::nullopt;
  // Finds the first boundary after `pos`. Offsets in a UTF-8 UText are byte offsets, so no
  // conversion is needed.
  const int32_t end = ubrk_following(iterator_, static_cast<int32_t>(pos));
  // An end that does not lie behind `pos` would keep the callers' loops from moving on, so it is
  // reported as none.
  if (end == UBRK_DONE || static_cast<size_t>(end) <= pos) return std::nullopt;
  return static_cast<size_t>(end);
}

std::string truncate_graphemes(std::string_view text, size_t max_graphemes) {
  std::string collapsed = collapse_whitespace(text);
  // The byte offset where cluster number max_graphemes + 1 begins, if any.
  std::optional<size_t> cut;
  if (max_graphemes == 0) {
    if (!collapsed.empty()) cut = 0;
  } else {
    GraphemeCursor cursor(collapsed);
    size_t count = 0;
    for (size_t pos = 0; pos < collapsed.size();) {
      const std::optional<size_t> end = cursor.next_end(pos);
      // Without cluster boundaries the whole collapsed text is returned uncut, since a cut might
      // fall inside a character.
      if (!end) return collapsed;
      if (++count == max_graphemes) {
        // A cut is made only if text follows the last allowed cluster. "a b" with a limit of 3
        // ends exactly here and stays whole; with a limit of 2 the cut is at 2 and gives "a ...".
        if (*end < collapsed.size()) cut = *end;
        break;
      }
      pos = *end;
    }
  }
  if (!cut) {
    return collapsed;
  }
  collapsed.resize(*cut);
  // The dots come on top of the limit, so a cut result may hold max_graphemes + 3 clusters.
  collapsed += "...";
  return collapsed;
}

std::vector<size_t> grapheme_ends(std::string_view text, size_t max_count) {
  std::vector<size_t> ends;
  if (max_count == 0) return ends;
  GraphemeCursor cursor(text);
  for (size_t pos = 0; pos < text.size() && ends.size() < max_count;) {
    const std::optional<size_t> end = cursor.next_end(pos);
    // A partial list would look like a shorter text, so a failure gives no ends at all.
    if (!end) return {};
    ends.push_back(*end);
    pos = *end;
  }
  return ends;
}

}  // namespace bq::domain
