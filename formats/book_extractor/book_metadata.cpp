/*
 * Turns the loosely shaped values that readers collect into the flat metadata record, and gives
 * readers small routines for markup, entities and XML text. build_book_metadata flattens titles
 * and descriptions with value_text and authors and publishers with value_name_text, then passes
 * descriptions through html_to_text. first_element_text works apart from this, straight on an XML
 * document. In the record, blank text becomes an absent value, so callers test for presence and
 * not for an empty string.
 */
#include "formats/book_extractor/book_metadata.h"

#include "formats/text/unicode.h"
#include "formats/xml/tokenizer.h"
#include "formats/xml/xml_text.h"

namespace bq::formats::book_extractor {
namespace {

// Builds a new string from the pieces between matches, so text put in by one call is not scanned
// again by that call. `from` must not be empty: the search would match at `pos` forever without
// advancing.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = s.find(from, pos);
    if (at == std::string::npos) break;
    out.append(s, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  out.append(s, pos);
  s = std::move(out);
}

}  // namespace

MetadataValue MetadataValue::of_text(std::string t) {
  MetadataValue v;
  v.kind = Kind::kText;
  v.text = std::move(t);
  return v;
}

MetadataValue MetadataValue::of_list(std::vector<MetadataValue> items) {
  MetadataValue v;
  v.kind = Kind::kList;
  v.items = std::move(items);
  return v;
}

MetadataValue MetadataValue::of_map(std::vector<MetadataEntry> pairs) {
  MetadataValue v;
  v.kind = Kind::kMap;
  v.pairs = std::move(pairs);
  return v;
}

std::optional<std::string> value_text(const MetadataValue& value) {
  switch (value.kind) {
    case MetadataValue::Kind::kText:
      return trimmed_or_none(value.text);
    case MetadataValue::Kind::kList: {
      std::string joined;
      bool any = false;
      for (const MetadataValue& item : value.items) {
        if (auto t = value_text(item)) {
          if (any) joined += ", ";
          joined += *t;
          any = true;
        }
      }
      return trimmed_or_none(joined);
    }
    case MetadataValue::Kind::kMap: {
      // The order of this list decides, not the order in the map, and only the first entry under a
      // repeated key is tried. A blank entry gives way to the next key: {value: "", name: "Ann"}
      // gives "Ann".
      for (std::string_view key : {"value", "name", "label", "text", "title"}) {
        for (const auto& [k, v] : value.pairs) {
          if (k != key) continue;
          if (auto t = value_text(v)) return t;
          break;
        }
      }
      // No preferred key gave text, so the first entry with any text wins whatever its key: {fr:
      // "", en: "Hello"} gives "Hello".
      for (const auto& pair : value.pairs) {
        if (auto t = value_text(pair.second)) return t;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> value_name_text(const MetadataValue& value) {
  switch (value.kind) {
    case MetadataValue::Kind::kText:
      return value_text(value);
    case MetadataValue::Kind::kList: {
      std::string joined;
      bool any = false;
      for (const MetadataValue& item : value.items) {
        if (auto t = value_name_text(item)) {
          if (any) joined += ", ";
          joined += *t;
          any = true;
        }
      }
      return trimmed_or_none(joined);
    }
    case MetadataValue::Kind::kMap:
      for (const auto& [k, v] : value.pairs) {
        // Stricter than value_text: the first entry in map order with one of these keys settles
        // the result, even when blank, so {value: "", name: "Ann"} gives nothing. Other keys never
        // stand in for a name.
        if (k == "value" || k == "label" || k == "name" || k == "text") return value_text(v);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

ExtractedBookMetadata build_book_metadata(RawBookMetadata raw,
                                          std::optional<ExtractedCover> cover) {
  ExtractedBookMetadata m;
  if (raw.title) m.title = value_text(*raw.title);
  if (raw.author) m.author = value_name_text(*raw.author);
  // A direction is kept only along with the text it describes, so these lines must follow the two
  // flattenings.
  if (m.title) m.title_direction = std::move(raw.title_direction);
  if (m.author) m.author_direction = std::move(raw.author_direction);
  if (raw.publisher) m.publisher = value_name_text(*raw.publisher);
  if (raw.description) {
    if (auto d = value_text(*raw.description)) m.description = trimmed_or_none(html_to_text(*d));
  }
  // An empty image drops its MIME type too, which keeps the two cover fields present or absent
  // together.
  if (cover && !cover->bytes.empty()) {
    m.cover_bytes = std::move(cover->bytes);
    m.cover_mime = std::move(cover->mime);
  }
  return m;
}

std::string unescape_basic_entities(std::string_view input) {
  std::string s(input);
  // The ampersand goes first, so its result takes part in the later replacements: "&amp;lt;b"
  // becomes "&lt;b" and then "<b".
  replace_all(s, "&amp;", "&");
  replace_all(s, "&lt;", "<");
  replace_all(s, "&gt;", ">");
  replace_all(s, "&quot;", "\"");
  replace_all(s, "&apos;", "'");
  return s;
}

std::string html_to_text(std::string_view html) {
  std::string stripped;
  stripped.reserve(html.size());
  bool in_markup = false;
  for (char c : html) {
    if (c == '>') {
      stripped += ' ';
      in_markup = false;
    } else if (c == '<') {
      in_markup = true;
    } else if (!in_markup) {
      stripped += c;
    }
  }
  // Entities are resolved only after the tags are gone, so escaped markup survives as text:
  // "&lt;p&gt;Hi" ends as "<p>Hi".
  return text::collapse_unicode_whitespace(unescape_basic_entities(stripped));
}

std::optional<std::string> normalize_page_progression_direction(std::string_view value) {
  const std::string t = text::ascii_lower(text::trim_unicode_whitespace(value));
  if (t == "rtl" || t == "ltr") return t;
  return std::nullopt;
}

std::optional<std::string> first_element_text(std::string_view document, std::string_view wanted) {
  xml::Tokenizer tokenizer(document);
  bool collecting = false;
  // An element inside the wanted one separates the text on either side of
  // it by a space, unless white space already does.
  bool separate = false;
  std::string collected;
  auto spaced = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto add = [&](std::string_view piece) {
    if (piece.empty()) return;
    // In "A<i>b</i> c" the tag before b sets `separate`, which gives "A b"; the next piece begins
    // with a space and gets no second one.
    if (separate && !collected.empty() && !spaced(collected.back()) && !spaced(piece.front()))
      collected += ' ';
    separate = false;
    collected.append(piece);
  };
  for (;;) {
    const xml::Event& e = tokenizer.next();
    switch (e.kind) {
      case xml::EventKind::kEnd:
        return std::nullopt;
      case xml::EventKind::kStartTag:
        // A start tag with the wanted name starts afresh, also inside an element of that name,
        // where the text gathered so far is dropped.
        if (xml::local_part(e.name) == wanted) {
          collecting = true;
          separate = false;
          collected.clear();
        } else {
          separate = true;
        }
        break;
      case xml::EventKind::kEndTag:
        if (collecting && xml::local_part(e.name) == wanted) {
          collecting = false;
          // A blank element does not end the search; a later one with the same name may still give
          // text.
          if (auto t = trimmed_or_none(collected)) return t;
          collected.clear();
        }
        separate = true;
        break;
      case xml::EventKind::kEmptyTag:
        separate = true;
        break;
      case xml::EventKind::kText:
      case xml::EventKind::kCData:
        if (collecting) add(e.content);
        break;
      case xml::EventKind::kReference:
        if (collecting) add(xml::resolve_xml_reference(e.name));
        break;
      default:
        break;
    }
  }
}

}  // namespace bq::formats::book_extractor
