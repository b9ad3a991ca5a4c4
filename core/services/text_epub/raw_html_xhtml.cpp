#include "core/services/text_epub/raw_html_xhtml.h"

#include <cmark-gfm.h>
// cmark-gfm's own HTML reference decoder knows every HTML named reference.
#include <cmark-gfm/houdini.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::text_epub {
namespace {

// Deeper raw nesting is dropped (its text kept): readers refuse documents
// nested far deeper than this.
constexpr std::size_t kMaxOpen = 200;

// Reading a tag that never ends scans the rest of the fragment; after this
// many such tags the rest is written as text, so that cost stays linear.
constexpr std::size_t kMaxUnendedTags = 64;

constexpr std::array<std::string_view, 16> kVoid = {
    "area", "base", "br",    "col",    "embed", "hr",  "img",      "input",
    "link", "meta", "param", "source", "track", "wbr", "basefont", "frame"};

// Elements whose start tag ends an open sibling, as HTML has it: `ends` an
// open element of one of those names, searched no further than `within`.
struct ImpliedEnd {
  std::string_view name;
  std::array<std::string_view, 2> ends;
  std::array<std::string_view, 4> within;
};
constexpr std::array<ImpliedEnd, 8> kImpliedEnds = {{
    {"li", {"li"}, {"ul", "ol"}},
    {"dt", {"dt", "dd"}, {"dl"}},
    {"dd", {"dt", "dd"}, {"dl"}},
    {"tr", {"tr"}, {"table", "thead", "tbody", "tfoot"}},
    {"td", {"td", "th"}, {"tr", "table"}},
    {"th", {"td", "th"}, {"tr", "table"}},
    {"option", {"option"}, {"select"}},
    {"p", {"p"}, {}},
}};

bool contains(auto& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= s.size(); ++i) {
    if (ascii_iequals(s.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// Drops the characters XML 1.0 does not allow (C0 controls but tab and line
// ends, U+FFFE and U+FFFF); what is not UTF-8 becomes U+FFFD (the converter's
// decoder has replaced it already, but a chapter is XML whatever it is given).
std::string xml_characters(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(text[i]);
      ++i;
      continue;
    }
    const Utf8Unit u = decode_utf8_at(text, i);
    if (!u.valid) {
      append_utf8(out, kReplacementChar);
    } else if (u.code_point != 0xFFFE && u.code_point != 0xFFFF) {
      out.append(text, i, u.length);
    }
    i += u.length;
  }
  return out;
}

std::string decoded(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return xml_characters(std::string(raw));
  cmark_strbuf buf;
  cmark_strbuf_init(cmark_get_default_mem_allocator(), &buf, 0);
  houdini_unescape_html_f(&buf, reinterpret_cast<const uint8_t*>(raw.data()),
                          static_cast<bufsize_t>(raw.size()));
  std::string out(reinterpret_cast<const char*>(buf.ptr), static_cast<std::size_t>(buf.size));
  cmark_strbuf_free(&buf);
  return xml_characters(std::move(out));
}

void text(std::string& out, std::string_view raw) { append_escaped_markup(out, decoded(raw)); }

void literal_text(std::string& out, std::string_view raw) {
  append_escaped_markup(out, xml_characters(std::string(raw)));
}

std::size_t scan_tag_name(std::string_view html, std::size_t at) {
  std::size_t i = at;
  while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>') ++i;
  return i;
}

bool xml_safe_element_name(std::string_view name) {
  if (name.empty() || !is_alpha(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

// Attribute names kept: XML names without a namespace prefix (but "xml:"),
// never a namespace declaration or an event handler.
bool kept_attribute_name(std::string_view name) {
  if (name.empty() || !(is_alpha(name[0]) || name[0] == '_')) return false;
  if (name.starts_with("xmlns") || name.starts_with("on")) return false;
  const std::size_t colon = name.find(':');
  if (colon != std::string_view::npos && name.substr(0, colon + 1) != "xml:") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
  });
}

bool script_address(std::string_view value) {
  std::string squeezed;
  for (char c : value) {
    if (!is_space(c) && static_cast<unsigned char>(c) > 0x20) squeezed.push_back(ascii_lower(c));
  }
  return squeezed.starts_with("javascript:") || squeezed.starts_with("vbscript:");
}

struct Tag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // decoded values
  bool self_closing = false;
  std::size_t end = 0;  // just past '>'
};

// Reads a start tag at `at` (just past '<'); nullopt when no '>' ends it.
std::optional<Tag> read_start_tag(std::string_view html, std::size_t at) {
  Tag tag;
  std::size_t i = scan_tag_name(html, at);
  tag.name = ascii_lower(html.substr(at, i - at));
  while (true) {
    while (i < html.size() && is_space(html[i])) ++i;
    if (i >= html.size()) return std::nullopt;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (html[i] == '/') {
      ++i;
      if (i < html.size() && html[i] == '>') {
        tag.self_closing = true;
        tag.end = i + 1;
        return tag;
      }
      continue;
    }
    const std::size_t name_start = i;
    ++i;  // a name may start with '=' or a quote; it is refused below
    while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>' &&
           html[i] != '=')
      ++i;
    std::string name = ascii_lower(html.substr(name_start, i - name_start));
    std::size_t j = i;
    while (j < html.size() && is_space(html[j])) ++j;
    std::string value;
    if (j < html.size() && html[j] == '=') {
      ++j;
      while (j < html.size() && is_space(html[j])) ++j;
      if (j >= html.size()) return std::nullopt;
      if (html[j] == '"' || html[j] == '\'') {
        const std::size_t close = html.find(html[j], j + 1);
        if (close == std::string_view::npos) return std::nullopt;
        value = decoded(html.substr(j + 1, close - j - 1));
        i = close + 1;
      } else {
        std::size_t k = j;
        while (k < html.size() && !is_space(html[k]) && html[k] != '>') ++k;
        value = decoded(html.substr(j, k - j));
        i = k;
      }
    }
    const bool duplicate =
        std::any_of(tag.attributes.begin(), tag.attributes.end(),
                    [&](const auto& attribute) { return attribute.first == name; });
    if (!duplicate && kept_attribute_name(name)) {
      tag.attributes.emplace_back(std::move(name), std::move(value));
    }
  }
}

}  // namespace

void RawHtmlXhtml::write(std::string& out, std::string_view html, std::size_t depth) {
  std::size_t i = 0;
  unended_tags_ = 0;
  const std::size_t last_gt = html.rfind('>');
  while (i < html.size()) {
    std::size_t lt = html.find('<', i);
    // Past the last '>' no tag can end.
    if (lt != std::string_view::npos &&
        (last_gt == std::string_view::npos || lt > last_gt || unended_tags_ >= kMaxUnendedTags))
      lt = std::string_view::npos;
    text(out, html.substr(i, lt == std::string_view::npos ? html.size() - i : lt - i));
    if (lt == std::string_view::npos) break;
    const std::string_view rest = html.substr(lt);
    if (rest.starts_with("<!--")) {
      // Comments are dropped; one left open runs to the end.
      const std::size_t close = html.find("-->", lt + 4);
      i = close == std::string_view::npos ? html.size() : close + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      const std::size_t close = html.find("]]>", lt + 9);
      const std::size_t stop = close == std::string_view::npos ? html.size() : close;
      literal_text(out, html.substr(lt + 9, stop - lt - 9));
      i = close == std::string_view::npos ? html.size() : close + 3;
    } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
      // Declarations and processing instructions have no place in a body.
      const std::size_t close = html.find('>', lt);
      i = close == std::string_view::npos ? html.size() : close + 1;
    } else if (rest.size() > 2 && rest[1] == '/' && is_alpha(rest[2])) {
      i = end_tag(out, html, lt, depth);
    } else if (rest.size() > 1 && is_alpha(rest[1])) {
      i = start_tag(out, html, lt, depth);
    } else {
      out += "&lt;";
      i = lt + 1;
    }
  }
}

std::size_t RawHtmlXhtml::start_tag(std::string& out, std::string_view html, std::size_t at,
                                    std::size_t depth) {
  std::optional<Tag> tag = read_start_tag(html, at + 1);
  if (!tag) ++unended_tags_;
  if (!tag || !xml_safe_element_name(tag->name)) {
    out += "&lt;";
    return at + 1;
  }
  const bool script = tag->name == "script";
  const bool style = tag->name == "style";
  if (script || style) {
    // Their content is raw text, up to their end tag.
    const std::size_t close = tag->self_closing
                                  ? std::string_view::npos
                                  : find_ci(html, script ? "</script" : "</style", tag->end);
    const std::size_t content_end =
        close == std::string_view::npos ? (tag->self_closing ? tag->end : html.size()) : close;
    std::size_t next = content_end;
    if (close != std::string_view::npos) {
      const std::size_t gt = html.find('>', close);
      next = gt == std::string_view::npos ? html.size() : gt + 1;
    }
    if (style) {
      out += "<style>";
      literal_text(out, html.substr(tag->end, content_end - tag->end));
      out += "</style>";
    }
    return next;
  }
  const bool is_void = contains(kVoid, tag->name);
  if (!is_void && !tag->self_closing) end_implied(out, tag->name, depth);
  if (!is_void && !tag->self_closing && open_.size() >= kMaxOpen) return tag->end;
  out += '<';
  out += tag->name;
  for (const auto& [name, value] : tag->attributes) {
    if ((name == "href" || name == "src" || name == "action" || name == "formaction") &&
        script_address(value))
      continue;
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped_markup(out, value, {.quote = true, .apostrophe = "&#39;"});
    out += '"';
  }
  if (is_void || tag->self_closing) {
    out += " />";
  } else {
    out += '>';
    open_.push_back({tag->name, depth});
  }
  return tag->end;
}

std::size_t RawHtmlXhtml::end_tag(std::string& out, std::string_view html, std::size_t at,
                                  std::size_t depth) {
  const std::size_t name_end = scan_tag_name(html, at + 2);
  const std::string name = ascii_lower(html.substr(at + 2, name_end - at - 2));
  const std::size_t gt = html.find('>', name_end);
  if (gt == std::string_view::npos || !xml_safe_element_name(name)) {
    out += "&lt;";
    return at + 1;
  }
  // Only an element opened in the same Markdown container is closed; with
  // what was opened after it in that container.
  for (std::size_t k = open_.size(); k-- > 0 && open_[k].depth == depth;) {
    if (open_[k].name != name) continue;
    while (open_.size() > k) close_top(out);
    break;
  }
  return gt + 1;
}

void RawHtmlXhtml::end_implied(std::string& out, std::string_view name, std::size_t depth) {
  const auto rule = std::find_if(kImpliedEnds.begin(), kImpliedEnds.end(),
                                 [&](const ImpliedEnd& r) { return r.name == name; });
  if (rule == kImpliedEnds.end()) return;
  // A paragraph ends only an open paragraph on top.
  const bool top_only = rule->within[0].empty();
  for (std::size_t k = open_.size(); k-- > 0 && open_[k].depth == depth;) {
    if (contains(rule->ends, open_[k].name)) {
      while (open_.size() > k) close_top(out);
      return;
    }
    if (top_only || contains(rule->within, open_[k].name)) return;
  }
}

void RawHtmlXhtml::close_top(std::string& out) {
  out += "</";
  out += open_.back().name;
  out += '>';
  open_.pop_back();
}

void RawHtmlXhtml::close_from(std::string& out, std::size_t depth) {
  while (!open_.empty() && open_.back().depth >= depth) close_top(out);
}

}  // namespace bq::text_epub
