/*
 * Splits a document into events, one per call to next(), which picks a reader by the byte at pos_:
 * '<' leads to read_markup() and on to the tag, doctype or delimited readers, '&' may give a
 * reference, and the rest is text. The readers share the cursor pos_, the stack open_ of element
 * names and the single event_, returned by reference, so a caller has to copy what it needs before
 * the next call. A normal or recoverable result has moved pos_ forward, while a fatal error sets
 * done_, which makes later calls answer kEnd.
 */
#include "formats/xml/tokenizer.h"

#include <fmt/format.h>

namespace bq::formats::xml {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_stop(char c) {
  return is_space(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'';
}

bool starts_with_at(std::string_view s, std::size_t pos, std::string_view prefix) {
  return pos <= s.size() && s.substr(pos).substr(0, prefix.size()) == prefix;
}

// Only the document side is folded, so lower_prefix has to be lower case already. The pos test
// comes first because s.size() - pos would wrap around for a position past the end.
bool iequals_at(std::string_view s, std::size_t pos, std::string_view lower_prefix) {
  if (pos > s.size() || s.size() - pos < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

}  // namespace

Tokenizer::Tokenizer(std::string_view document, TokenizerLimits limits)
    : doc_(document), limits_(limits) {}

const Event& Tokenizer::emit(EventKind kind, std::size_t offset) {
  event_.kind = kind;
  event_.offset = offset;
  return event_;
}

// Drops whatever a reader had gathered, such as attributes read so far, so an error event carries
// just its message and offset. With fatal set, pos_ no longer matters, because next() tests done_
// before it looks at the document.
const Event& Tokenizer::error(std::string message, std::size_t offset, bool fatal) {
  event_.name = {};
  event_.content = {};
  event_.attributes.clear();
  event_.error = std::move(message);
  if (fatal) done_ = true;
  return emit(EventKind::kError, offset);
}

const Event& Tokenizer::next() {
  event_.name = {};
  event_.content = {};
  event_.attributes.clear();
  event_.error.clear();
  if (done_) return emit(EventKind::kEnd, doc_.size());
  if (doc_.size() > limits_.max_input_bytes) {
    return error(fmt::format("XML document exceeds {} bytes", limits_.max_input_bytes), 0, true);
  }
  if (pos_ >= doc_.size()) {
    done_ = true;
    return emit(EventKind::kEnd, doc_.size());
  }
  if (doc_[pos_] == '<') return read_markup();
  if (doc_[pos_] == '&') {
    const std::size_t end = reference_end(pos_);
    if (end != 0) {
      const std::size_t start = pos_;
      event_.name = doc_.substr(start + 1, end - start - 1);
      pos_ = end + 1;
      return emit(EventKind::kReference, start);
    }
  }
  return read_text();
}

// The position of the ';' that closes a reference starting at `amp`, or 0.
std::size_t Tokenizer::reference_end(std::size_t amp) const {
  // The loop may reach amp + 1 + max_reference_bytes, where the ';' after a name of full length
  // stands: with 128, a ';' at amp + 129 still closes a reference. Zero can mean failure because a
  // ';' found here has an index of at least 1; an empty "&;" counts as failure too.
  const std::size_t limit = std::min(doc_.size(), amp + 2 + limits_.max_reference_bytes);
  for (std::size_t i = amp + 1; i < limit; ++i) {
    const char c = doc_[i];
    if (c == ';') return i > amp + 1 ? i : 0;
    if (is_space(c) || c == '<' || c == '&') return 0;
  }
  return 0;
}

std::size_t Tokenizer::scan_name(std::size_t pos) const {
  while (pos < doc_.size() && !is_name_stop(doc_[pos])) ++pos;
  return pos;
}

const Event& Tokenizer::read_text() {
  const std::size_t start = pos_;
  std::size_t i = pos_;
  while (i < doc_.size()) {
    const char c = doc_[i];
    if (c == '<') break;
    // A '&' in first place was already turned down by next(), so it is taken as text; that also
    // makes a text event at least one byte long.
    if (c == '&' && i > start && reference_end(i) != 0) break;
    ++i;
  }
  pos_ = i;
  event_.content = doc_.substr(start, i - start);
  return emit(EventKind::kText, start);
}

const Event& Tokenizer::read_delimited(EventKind kind, std::size_t body_start,
                                       std::string_view terminator, const char* what) {
  const std::size_t start = pos_;
  // Searching from body_start keeps the opening characters from closing the construct: in "<!-->"
  // the two dashes belong to the opener, and a later "-->" is needed. An unclosed construct uses
  // up the rest of the document.
  const std::size_t end = doc_.find(terminator, body_start);
  if (end == std::string_view::npos) {
    pos_ = doc_.size();
    return error(fmt::format("unclosed {}", what), start, true);
  }
  event_.content = doc_.substr(body_start, end - body_start);
  pos_ = end + terminator.size();
  return emit(kind, start);
}

const Event& Tokenizer::read_markup() {
  const std::size_t start = pos_;
  if (starts_with_at(doc_, start, "<!--")) {
    return read_delimited(EventKind::kComment, start + 4, "-->", "comment");
  }
  if (starts_with_at(doc_, start, "<![CDATA[")) {
    return read_delimited(EventKind::kCData, start + 9, "]]>", "CDATA section");
  }
  if (iequals_at(doc_, start, "<!doctype")) return read_doctype();
  if (starts_with_at(doc_, start, "<?")) {
    const std::size_t target_end = scan_name(start + 2);
    const std::string_view target = doc_.substr(start + 2, target_end - start - 2);
    if (target.size() > limits_.max_name_bytes) {
      return error("processing instruction target is too long", start, true);
    }
    const Event& e = read_delimited(EventKind::kProcessingInstruction, target_end, "?>",
                                    "processing instruction");
    if (e.kind == EventKind::kError) return e;
    event_.name = target;
    if (target == "xml") event_.kind = EventKind::kDeclaration;
    return event_;
  }
  if (starts_with_at(doc_, start, "<!")) {
    const std::size_t end = doc_.find('>', start);
    pos_ = end == std::string_view::npos ? doc_.size() : end + 1;
    return error("unknown markup declaration", start, end == std::string_view::npos);
  }
  if (starts_with_at(doc_, start, "</")) return read_end_tag();
  return read_tag();
}

// Walks to the '>' that ends the declaration, stepping over quoted strings, bracketed subsets and
// the comments inside them. In <!DOCTYPE r [<!ENTITY a ">">]> the first '>' is quoted and the
// second is met with brackets at 1, so the third one ends the declaration.
const Event& Tokenizer::read_doctype() {
  const std::size_t start = pos_;
  std::size_t i = start + 9;
  int brackets = 0;
  while (i < doc_.size()) {
    const char c = doc_[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = doc_.find(c, i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (brackets > 0 && starts_with_at(doc_, i, "<!--")) {
      const std::size_t close = doc_.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (c == '>' && brackets == 0) {
      event_.content = doc_.substr(start + 9, i - start - 9);
      pos_ = i + 1;
      return emit(EventKind::kDocType, start);
    }
    ++i;
  }
  pos_ = doc_.size();
  return error("unclosed document type declaration", start, true);
}

const Event& Tokenizer::read_end_tag() {
  const std::size_t start = pos_;
  const std::size_t name_end = scan_name(start + 2);
  const std::string_view name = doc_.substr(start + 2, name_end - start - 2);
  if (name.size() > limits_.max_name_bytes) return error("element name is too long", start, true);
  std::size_t i = name_end;
  while (i < doc_.size() && is_space(doc_[i])) ++i;
  if (i >= doc_.size()) {
    pos_ = doc_.size();
    return error("unclosed end tag", start, true);
  }
  if (doc_[i] != '>' || name.empty()) {
    const std::size_t close = doc_.find('>', i);
    pos_ = close == std::string_view::npos ? doc_.size() : close + 1;
    return error("malformed end tag", start, close == std::string_view::npos);
  }
  pos_ = i + 1;
  if (!limits_.match_end_tags) {
    if (!open_.empty()) open_.pop_back();
    event_.name = name;
    return emit(EventKind::kEndTag, start);
  }
  if (open_.empty()) return error(fmt::format("unexpected end tag </{}>", name), start, false);
  const std::string_view expected = open_.back();
  // Popped before the comparison, so a wrong end tag still closes the innermost element. In
  // <a><b></c></a> the </c> is an error that closes b, and </a> then matches. expected views the
  // document, not the stack, and stays valid.
  open_.pop_back();
  if (expected != name) {
    return error(fmt::format("end tag </{}> does not match <{}>", name, expected), start, false);
  }
  event_.name = name;
  return emit(EventKind::kEndTag, start);
}

const Event& Tokenizer::read_tag() {
  const std::size_t start = pos_;
  const std::size_t name_end = scan_name(start + 1);
  const std::string_view name = doc_.substr(start + 1, name_end - start - 1);
  if (name.empty()) {
    // Stepping over just the '<' guarantees progress and lets what follows be read as text, so "a
    // < b" gives text, an error and text again.
    pos_ = start + 1;
    return error("'<' does not start a tag", start, false);
  }
  if (name.size() > limits_.max_name_bytes) return error("element name is too long", start, true);
  std::size_t i = name_end;
  for (;;) {
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size()) {
      pos_ = doc_.size();
      return error("unclosed tag", start, true);
    }
    const char c = doc_[i];
    if (c == '>') {
      // The depth is tested before the push, so open_ holds at most max_depth names; an empty tag
      // is not pushed and passes at full depth.
      if (open_.size() >= limits_.max_depth) {
        return error(fmt::format("elements nest deeper than {}", limits_.max_depth), start, true);
      }
      open_.push_back(name);
      pos_ = i + 1;
      event_.name = name;
      return emit(EventKind::kStartTag, start);
    }
    if (c == '/') {
      if (i + 1 < doc_.size() && doc_[i + 1] == '>') {
        pos_ = i + 2;
        event_.name = name;
        return emit(EventKind::kEmptyTag, start);
      }
      ++i;
      continue;
    }
    if (c == '<') {
      // The new '<' is left for the next call, which reads it as fresh markup. The unfinished tag
      // was not pushed on open_.
      pos_ = i;
      return error("'<' inside a tag", start, false);
    }
    // An attribute. One without '=' or without quotes cannot be read and is
    // skipped; the tag itself stays usable.
    std::size_t attr_end = scan_name(i);
    // A stray '=' or quote ends a name at once; taking it as a one-byte name keeps the loop
    // moving.
    if (attr_end == i) attr_end = i + 1;
    const std::string_view attr_name = doc_.substr(i, attr_end - i);
    if (attr_name.size() > limits_.max_name_bytes) {
      return error("attribute name is too long", start, true);
    }
    i = attr_end;
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size() || doc_[i] != '=') continue;
    ++i;
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size()) continue;
    const char quote = doc_[i];
    if (quote != '"' && quote != '\'') {
      while (i < doc_.size() && !is_space(doc_[i]) && doc_[i] != '>' && doc_[i] != '<') ++i;
      continue;
    }
    const std::size_t close = doc_.find(quote, i + 1);
    if (close == std::string_view::npos) {
      pos_ = doc_.size();
      return error("unclosed attribute value", start, true);
    }
    // Skipped attributes do not count towards the limit. Repeated names are kept side by side, in
    // document order.
    if (event_.attributes.size() >= limits_.max_attributes) {
      return error(fmt::format("a tag has more than {} attributes", limits_.max_attributes), start,
                   true);
    }
    event_.attributes.push_back({attr_name, doc_.substr(i + 1, close - i - 1)});
    i = close + 1;
  }
}

}  // namespace bq::formats::xml
