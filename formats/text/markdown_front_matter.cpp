/*
 * Reads a metadata block at the start of a text in two passes. The first pass cuts the text into
 * lines until a closing delimiter is found, and gives up if the block is unclosed or too long. The
 * second turns the lines into entries, attaching list items and continuation lines to the latest
 * key. A line that cannot belong to a mapping rejects the whole block, whereas a value too complex
 * to read only marks its entry as not simple. The known keys are then looked up among the simple
 * entries, and language and date must also pass a check of their form.
 */
#include "formats/text/markdown_front_matter.h"

#include <algorithm>

namespace bq::formats::text {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A delimiter line: the mark, then nothing but spaces.
bool is_delimiter(std::string_view line, std::string_view mark) {
  // "--- " passes, but "----" leaves "-" after the mark and fails; an indented mark fails too, as
  // the front is not trimmed.
  return line.starts_with(mark) && trim(line.substr(mark.size())).empty();
}

// The rest of a value after its scalar: nothing, or a comment.
bool only_comment(std::string_view rest) {
  rest = trim(rest);
  return rest.empty() || rest.front() == '#';
}

std::optional<std::string> double_quoted(std::string_view value) {
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      if (!only_comment(value.substr(i + 1))) return std::nullopt;
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= value.size()) return std::nullopt;
      const char e = value[++i];
      if (e != '"' && e != '\\' && e != '/') return std::nullopt;
      out.push_back(e);
      continue;
    }
    out.push_back(c);
  }
  return std::nullopt;
}

std::optional<std::string> single_quoted(std::string_view value) {
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    // A quote is looked at together with its successor: the doubled one in 'O''Brien' yields one
    // quote and is skipped, while a lone one ends the value.
    if (value[i] != '\'') {
      out.push_back(value[i]);
    } else if (i + 1 < value.size() && value[i + 1] == '\'') {
      out.push_back('\'');
      ++i;
    } else {
      if (!only_comment(value.substr(i + 1))) return std::nullopt;
      return out;
    }
  }
  return std::nullopt;
}

// The text of a simple scalar; none for an empty or null value and for
// anything YAML reads as more than one line of text (flow lists and maps,
// block scalars, anchors, aliases, tags).
std::optional<std::string> scalar(std::string_view value) {
  value = trim(value);
  if (value.empty()) return std::nullopt;
  std::optional<std::string> out;
  if (value.front() == '"') {
    out = double_quoted(value);
  } else if (value.front() == '\'') {
    out = single_quoted(value);
  } else {
    if (std::string_view("[]{}|>&*!%@`,").find(value.front()) != std::string_view::npos)
      return std::nullopt;
    // A "#" starts a comment only after white space: "Two # a comment" is cut to "Two ", while
    // "C#" stays whole.
    for (std::size_t i = 1; i < value.size(); ++i) {
      if (value[i] == '#' && is_space(value[i - 1])) {
        value = value.substr(0, i);
        break;
      }
    }
    value = trim(value);
    // Tested after the comment is cut, so "~ # none" counts as null too. Quoted values do not come
    // here, so "null" in quotes stays text.
    if (value == "~" || value == "null" || value == "Null" || value == "NULL") return std::nullopt;
    out = std::string(value);
  }
  if (out) {
    const std::string_view text = trim(*out);
    if (text.empty()) return std::nullopt;
    out = std::string(text);
  }
  return out;
}

// "key: rest" with the key at the start of the line.
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view line) {
  // The first colon splits, so "title: Book: A Subtitle" keeps its second colon in the value. Both
  // returned views point into the line.
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view key = line.substr(0, colon);
  const bool name = std::all_of(key.begin(), key.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '_' || c == '-' || c == '.';
  });
  if (!name) return std::nullopt;
  // A colon must end the line, as in "author:", or be followed by white space; "title:T" is no
  // key.
  if (colon + 1 < line.size() && !is_space(line[colon + 1])) return std::nullopt;
  return std::pair{key, line.substr(colon + 1)};
}

// Checks form only: 2 to 8 letters, then parts of 1 to 8 letters or digits, each after a "-". In
// "zh-Hans" the parts measure 2 and 4; a trailing "-" fails on an empty part.
bool is_language_tag(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_alpha(s[i])) ++i;
  if (i < 2 || i > 8) return false;
  while (i < s.size()) {
    if (s[i] != '-') return false;
    const std::size_t start = ++i;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]))) ++i;
    if (i == start || i - start > 8) return false;
  }
  return true;
}

// The length picks the form: 4, 7 or 10 characters. Digits and dashes are checked by position;
// month and day are not checked for range.
bool is_simple_date(std::string_view s) {
  const auto digits = [&](std::size_t from, std::size_t n) {
    return s.size() >= from + n && std::all_of(s.begin() + static_cast<long>(from),
                                               s.begin() + static_cast<long>(from + n), is_digit);
  };
  if (s.size() != 4 && s.size() != 7 && s.size() != 10) return false;
  if (!digits(0, 4)) return false;
  if (s.size() >= 7 && (s[4] != '-' || !digits(5, 2))) return false;
  if (s.size() == 10 && (s[7] != '-' || !digits(8, 2))) return false;
  return true;
}

// One top-level key with either a scalar or list items. The key is a view into the text being
// read, so it must not outlive it. Once `simple` is false, the lookup treats the key as absent.
struct Entry {
  std::string_view key;
  std::optional<std::string> value;
  std::vector<std::string> items;
  bool simple = true;
};

}  // namespace

std::optional<MarkdownFrontMatter> read_markdown_front_matter(std::string_view text) {
  // Starting after the byte order mark keeps its 3 bytes in the final length.
  std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto next_line = [&]() -> std::optional<std::string_view> {
    if (pos >= text.size()) return std::nullopt;
    const std::size_t end = text.find('\n', pos);
    // `pos` stays put here, so the caller can still examine the unfinished last line.
    if (end == std::string_view::npos) return std::nullopt;  // a block's lines all end
    std::string_view line = text.substr(pos, end - pos);
    // White space here means space and tab, so a "\r" left on the line would stop "---" from
    // matching as a delimiter.
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos = end + 1;
    return line;
  };
  const auto opening = next_line();
  if (!opening || !is_delimiter(*opening, "---")) return std::nullopt;

  std::vector<std::string_view> lines;
  for (;;) {
    // Checked before each read, so a long text without a closing line is not scanned to its end.
    if (pos > kMaxFrontMatterBytes) return std::nullopt;
    std::optional<std::string_view> line = next_line();
    if (!line) {
      // The closing line may end the text without a line end.
      const std::string_view last = text.substr(std::min(pos, text.size()));
      if (!is_delimiter(last, "---") && !is_delimiter(last, "...")) return std::nullopt;
      pos = text.size();
      break;
    }
    if (is_delimiter(*line, "---") || is_delimiter(*line, "...")) break;
    lines.push_back(*line);
  }
  // The closing line itself may have moved `pos` past the limit after the check in the loop.
  if (pos > kMaxFrontMatterBytes) return std::nullopt;
  // "---" followed by a blank line, or by the closing line, is a rule.
  if (lines.empty() || trim(lines.front()).empty()) return std::nullopt;

  std::vector<Entry> entries;
  for (const std::string_view line : lines) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // `line.front()` needs a non-empty line, which the skip of blank lines above ensures.
    if (is_space(line.front()) || line.front() == '-') {
      // A list item or a continuation belongs to the key above it.
      if (entries.empty()) return std::nullopt;
      Entry& entry = entries.back();
      const bool item = trimmed == "-" || trimmed.starts_with("- ");
      // A continuation, or an item under a key that already has a scalar, makes the entry
      // unreadable: "title: One" followed by "  two" gives no title, not "One".
      if (!item || entry.value) {
        entry.simple = false;
        continue;
      }
      const std::string_view raw = trim(trimmed.substr(1));
      const bool quoted = !raw.empty() && (raw.front() == '"' || raw.front() == '\'');
      // A list of mappings ("- name: ...") is more than a list of names.
      if (!quoted && (raw.find(": ") != std::string_view::npos || raw.ends_with(':'))) {
        entry.simple = false;
        continue;
      }
      // An item without a readable scalar, such as a bare "-", is left out and the rest of the
      // list stands.
      if (auto value = scalar(raw)) entry.items.push_back(std::move(*value));
      continue;
    }
    const auto split = split_key(line);
    if (!split) return std::nullopt;  // not a YAML mapping
    entries.push_back(Entry{split->first, scalar(split->second), {}, true});
    // "author:" with nothing after it stays simple so that items may follow. "[x]" or "~" has text
    // but no scalar, so the entry is dropped along with items below it.
    if (!entries.back().value && !trim(split->second).empty()) entries.back().simple = false;
  }

  MarkdownFrontMatter out;
  out.length = pos;
  const auto find = [&](std::string_view key) -> const Entry* {
    for (const Entry& e : entries) {
      // The first entry with the key decides, even when it is not simple; a later duplicate does
      // not replace it.
      if (e.key == key) return e.simple ? &e : nullptr;
    }
    return nullptr;
  };
  if (const Entry* e = find("title"); e && e->value) out.title = e->value;
  if (const Entry* e = find("author")) {
    if (e->value) {
      out.authors.push_back(*e->value);
    } else {
      out.authors = e->items;
    }
  }
  if (const Entry* e = find("lang"); e && e->value && is_language_tag(*e->value))
    out.language = e->value;
  if (const Entry* e = find("date"); e && e->value && is_simple_date(*e->value))
    out.date = e->value;
  return out;
}

}  // namespace bq::formats::text
