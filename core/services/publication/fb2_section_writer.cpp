/*
 * Turns a stream of FB2 element, text and comment events into XHTML fragments small enough to
 * serve as sections. Open elements sit on a stack with the tags to close and reopen them, so a
 * long unit can be cut in the middle and continued in a new fragment. Collectors gather heading
 * text on the side and hold back cuts until the heading ends. The caller passes matching depths
 * for start and end, closes a unit with end_unit and picks up finished fragments with
 * take_completed.
 */
#include "core/services/publication/fb2_section_writer.h"

#include <array>
#include <limits>

#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::publication {
namespace {

struct Mapping {
  std::string_view tag;
  std::vector<std::string_view> extra;  // attributes written besides class, href and id
  bool is_a = false;
};

// Stops at the maximum instead of wrapping. A skip counter that wrapped to 0 would end the
// skipping inside the ignored subtree.
void saturating_inc(std::uint64_t& v) {
  if (v != std::numeric_limits<std::uint64_t>::max()) ++v;
}

// Picks the tag from the name and, for some elements, its surroundings: p in a title becomes h1,
// but strong when that title belongs to a stanza. No result means that the element and all it
// contains are dropped.
std::optional<Mapping> map_element(std::string_view name, std::string_view parent,
                                   std::optional<std::string_view> grandparent) {
  if (name == "section") return Mapping{"section", {}};
  if (name == "title") return Mapping{parent == "body" ? "section" : "header", {}};
  if (name == "epigraph") return Mapping{parent == "body" ? "section" : "blockquote", {}};
  if (name == "p") {
    if (parent == "title") return Mapping{grandparent == "stanza" ? "strong" : "h1", {}};
    return Mapping{"p", {}};
  }
  if (name == "subtitle") return Mapping{parent == "stanza" ? "p" : "h2", {}};
  if (name == "stanza" || name == "text-author" || name == "date") return Mapping{"p", {}};
  if (name == "poem" || name == "cite") return Mapping{"blockquote", {}};
  if (name == "v" || name == "style") return Mapping{"span", {}};
  if (name == "annotation") return Mapping{"aside", {}};
  if (name == "a") return Mapping{"a", {}, true};
  if (name == "emphasis") return Mapping{"em", {}};
  if (name == "strong") return Mapping{"strong", {}};
  if (name == "strikethrough") return Mapping{"s", {}};
  if (name == "sub") return Mapping{"sub", {}};
  if (name == "sup") return Mapping{"sup", {}};
  if (name == "code") return Mapping{"code", {}};
  if (name == "table") return Mapping{"table", {}};
  if (name == "tr") return Mapping{"tr", {"align"}};
  if (name == "th") return Mapping{"th", {"colspan", "rowspan", "align", "valign"}};
  if (name == "td") return Mapping{"td", {"colspan", "rowspan", "align", "valign"}};
  if (name == "image") return Mapping{"img", {}};
  if (name == "empty-line") return Mapping{"br", {}};
  return std::nullopt;
}

bool splits_after(std::string_view name) {
  return name == "p" || name == "poem" || name == "cite" || name == "table" || name == "stanza" ||
         name == "section" || name == "epigraph";
}

// Markup-only or blank fragments without an image are not worth a section.
bool is_empty_fragment(const std::string& candidate) {
  if (candidate.find("<img") != std::string::npos) return false;
  std::string rest;
  for (std::size_t i = 0; i < candidate.size();) {
    if (candidate[i] == '<') {
      const std::size_t close = candidate.find('>', i);
      if (close == std::string::npos) break;
      i = close + 1;
      continue;
    }
    rest += candidate[i++];
  }
  return is_blank(rest);
}

}  // namespace

std::optional<std::string> normalize_whitespace(std::string_view text) {
  std::string out = collapse_unicode_whitespace(text);
  if (out.empty()) return std::nullopt;
  return out;
}

Fb2SectionWriter::Fb2SectionWriter(std::string implicit_parent, bool main_body, bool notes_body,
                                   bool active, std::uint64_t legacy_index)
    : implicit_parent_(std::move(implicit_parent)),
      legacy_index_(legacy_index),
      main_body_(main_body),
      notes_body_(notes_body),
      active_(active) {}

std::string_view Fb2SectionWriter::parent_name() const {
  return stack_.empty() ? std::string_view(implicit_parent_) : std::string_view(stack_.back().name);
}

// For href #pic.png the resource key is pic.png, while src keeps the whole reference. Without an
// href, src gets an empty data URL, so the attribute is present in both cases.
void Fb2SectionWriter::write_image(const Fb2AttributeMap& attributes) {
  output_ += "<img";
  if (const std::string* alt = find_fb2_attribute(attributes, "alt")) {
    push_xml_attribute(output_, "alt", *alt);
  }
  if (const std::string* title = find_fb2_attribute(attributes, "title")) {
    push_xml_attribute(output_, "title", *title);
  }
  if (const std::string* href = find_fb2_attribute(attributes, "href")) {
    if (const std::size_t hash = href->find('#'); hash != std::string::npos) {
      push_xml_attribute(output_, "data-fb2-resource", std::string_view(*href).substr(hash + 1));
    }
    push_xml_attribute(output_, "src", *href);
  } else {
    push_xml_attribute(output_, "src", "data:,");
  }
  output_ += "/>";
}

Status Fb2SectionWriter::start_element(std::string_view name, const Fb2AttributeMap& attributes,
                                       std::size_t depth) {
  if (!active_) return {};
  // Counts nesting inside an ignored element: the element itself sets 1, each start below adds 1
  // and each end takes 1 away, so output resumes after its own end tag.
  if (skip_ > 0) {
    saturating_inc(skip_);
    return {};
  }
  std::optional<std::string_view> grandparent;
  if (stack_.size() >= 2) grandparent = stack_[stack_.size() - 2].name;
  const std::optional<Mapping> mapping = map_element(name, parent_name(), grandparent);
  if (!mapping) {
    skip_ = 1;
    return {};
  }
  saturating_inc(elements_);
  if (name == "image") {
    write_image(attributes);
    split_if_over_limits();
    return {};
  }
  if (name == "empty-line") {
    output_ += "<br class=\"empty-line\"/>";
    split_if_over_limits();
    return {};
  }
  std::string attrs;
  push_xml_attribute(attrs, "class", name);
  if (mapping->is_a) {
    if (const std::string* href = find_fb2_attribute(attributes, "href")) {
      push_xml_attribute(attrs, "href", *href);
    }
    if (const std::string* type = find_fb2_attribute(attributes, "type"); type && *type == "note") {
      push_xml_attribute(attrs, "epub:type", "noteref");
    }
  }
  for (std::string_view extra : mapping->extra) {
    if (const std::string* value = find_fb2_attribute(attributes, extra)) {
      push_xml_attribute(attrs, extra, *value);
    }
  }
  // Kept apart from attrs because the reopen tag is built without them. After a cut, the ID and
  // anchor stay in the first fragment and are not duplicated.
  std::string id_attrs;
  if (const std::string* id = find_fb2_attribute(attributes, "id"); id && !id->empty()) {
    if (id->size() > kFb2IdLimit) {
      return pub_fail(kLimitExceeded, "convert", "FB2 element ID exceeds the limit");
    }
    push_xml_attribute(id_attrs, "id", *id);
    ids_.push_back(*id);
  }
  // In the main body, a title directly in a section with exactly two elements open gets a numbered
  // anchor. The same number goes into the markup and the subitem, which ties the two together.
  if (main_body_ && name == "title" && parent_name() == "section" && stack_.size() == 2) {
    const std::uint64_t anchor = heading_counter_;
    saturating_inc(heading_counter_);
    push_xml_attribute(id_attrs, "data-foliate-id", std::to_string(anchor));
    collectors_.push_back(Collector{true, anchor, {}, depth});
  }
  // The first p, subtitle or title with text names the section. One title collector at a time is
  // enough, since it also receives the text of nested elements; if it ends up blank, the next
  // candidate tries.
  if (title_.empty() && (name == "p" || name == "subtitle" || name == "title")) {
    bool pending = false;
    for (const Collector& c : collectors_) pending = pending || !c.subitem;
    if (!pending) collectors_.push_back(Collector{false, 0, {}, depth});
  }
  const std::string tag(mapping->tag);
  output_ += '<';
  output_ += tag;
  output_ += attrs;
  output_ += id_attrs;
  output_ += '>';
  stack_.push_back(OpenElement{std::string(name), "<" + tag + attrs + ">",
                               name == "v" ? std::string("</span><br/>") : "</" + tag + ">",
                               depth});
  return {};
}

Status Fb2SectionWriter::end_element(std::string_view name, std::size_t depth) {
  if (!active_) return {};
  if (skip_ > 0) {
    --skip_;
    return {};
  }
  // These two were written as self-closed tags and never pushed, so their end event must not pop
  // the enclosing element.
  if ((name == "image" || name == "empty-line") && (stack_.empty() || stack_.back().name != name)) {
    return {};
  }
  if (stack_.empty()) return {};
  OpenElement entry = std::move(stack_.back());
  stack_.pop_back();
  if (entry.name != name || entry.depth != depth) {
    return pub_fail(kInvalidFb2, "convert", "FB2 conversion stack is inconsistent");
  }
  output_ += entry.end_tag;
  // A subitem and a title collector can share a depth, so the whole list is searched. They must be
  // gone before the split check below, which refuses to cut while one is open.
  for (auto it = collectors_.begin(); it != collectors_.end();) {
    if (it->depth != depth) {
      ++it;
      continue;
    }
    std::optional<std::string> text = normalize_whitespace(it->text);
    if (it->subitem) {
      if (text) subitems_.push_back(Fb2Subitem{std::move(*text), it->anchor});
    } else if (title_.empty() && text) {
      title_ = std::move(*text);
    }
    it = collectors_.erase(it);
  }
  if (splits_after(name)) split_if_over_limits();
  return {};
}

Status Fb2SectionWriter::append_text(std::string_view text) {
  if (!active_ || skip_ > 0) return {};
  for (Collector& c : collectors_) {
    if (c.text.size() + text.size() > kFb2HeadingLimit) {
      return pub_fail(kLimitExceeded, "convert", "FB2 heading text exceeds the limit");
    }
    c.text += text;
  }
  std::string chunk;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, i);
    const std::size_t len = unit.length == 0 ? 1 : unit.length;
    append_escaped_markup(chunk, text.substr(i, len));
    if (!is_unicode_whitespace(unit.code_point)) saturating_inc(characters_);
    i += len;
    // Checked between characters, so a cut can fall inside a long paragraph but not inside a UTF-8
    // sequence or an escape.
    if (chunk.size() >= kFb2TextChunk) {
      output_ += chunk;
      chunk.clear();
      split_if_over_limits();
    }
  }
  output_ += chunk;
  split_if_over_limits();
  return {};
}

void Fb2SectionWriter::append_comment(std::string_view text) {
  if (!active_ || skip_ > 0) return;
  std::string body(text);
  // Repeated until none is left, so that "---" cannot leave a "--" behind.
  for (std::size_t pos; (pos = body.find("--")) != std::string::npos;) body.replace(pos, 2, "- -");
  // XML forbids a double hyphen inside a comment and a hyphen right before its end. Three hyphens
  // leave the loop as "- - -", and the space added here separates the last one from the closing
  // mark.
  if (!body.empty() && body.back() == '-') body += ' ';
  output_ += "<!--";
  output_ += body;
  output_ += "-->";
}

void Fb2SectionWriter::begin_unit() {
  heading_counter_ = 0;
  active_ = true;
}

// The flush comes first, so the last fragment still carries the current index. Fragments of one
// unit share that index, and a unit without output does not use one up: after a unit with index 4
// cut into three, the next gets 5. In the main body, output then stays off until begin_unit.
void Fb2SectionWriter::end_unit() {
  if (!active_) return;
  flush_section(false);
  if (unit_produced_) saturating_inc(legacy_index_);
  unit_produced_ = false;
  if (main_body_) active_ = false;
  stack_.clear();
  collectors_.clear();
  skip_ = 0;
}

void Fb2SectionWriter::split_if_over_limits() {
  if (stack_.empty() || !collectors_.empty()) return;
  if (elements_ >= kFb2SplitElements || characters_ >= kFb2SplitCharacters ||
      output_.size() >= kFb2SplitBytes) {
    flush_section(true);
  }
}

// With section and p open, a continuation closes p, then section, and begins the next fragment
// with both again.
void Fb2SectionWriter::flush_section(bool continuation) {
  std::string candidate = std::move(output_);
  output_.clear();
  if (continuation) {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) candidate += it->end_tag;
  }
  if (!is_empty_fragment(candidate)) {
    completed_.push_back(Fb2ConvertedSection{std::move(candidate), std::move(title_),
                                             std::move(ids_), std::move(subitems_), legacy_index_,
                                             notes_body_});
    // A moved-from string has no guaranteed content, and title_ must be empty for the next
    // fragment to find its own title.
    title_.clear();
    ids_.clear();
    subitems_.clear();
    unit_produced_ = true;
  }
  characters_ = 0;
  elements_ = 0;
  if (continuation) {
    for (const OpenElement& e : stack_) output_ += e.reopen_tag;
    // The reopened elements count towards the next fragment's limit.
    elements_ = stack_.size();
  }
}

// The context can be left empty, because it affects which tag is chosen, not whether there is one.
bool is_fb2_content_element(std::string_view name) {
  return map_element(name, {}, std::nullopt).has_value();
}

// An unfinished fragment stays in output_ for a later flush.
std::vector<Fb2ConvertedSection> Fb2SectionWriter::take_completed() {
  std::vector<Fb2ConvertedSection> out = std::move(completed_);
  completed_.clear();
  return out;
}

}  // namespace bq::publication
