/*
 * Turns Markdown into a flat vector of MdEvent, and such a vector into XHTML.
 * parse_markdown_events bounds the text and has cmark build a tree; EventBuilder then walks it one
 * top-level block at a time and copies out what it needs before the tree is freed. Renderer reads
 * the events front to back and keeps the state they don't carry: line starts, table column,
 * footnote numbers and the depth that raw HTML elements belong to. The two sides share only the
 * events, so a caller may cut or rewrite the vector in between, as long as starts and ends stay
 * paired.
 */
#include "core/services/text_epub/markdown_events.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
// The footnote labels are only reachable through the node structure.
#include <cmark-gfm/node.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "core/services/text_epub/heading_line.h"
#include "core/services/text_epub/markdown_nesting_bound.h"
#include "core/services/text_epub/markdown_table_bound.h"
#include "core/services/text_epub/raw_html_xhtml.h"

namespace bq::text_epub {
namespace {

// A chunk is a pointer and a length with no promise of a closing null byte, so the length has to
// be passed. The copy stays valid once the tree is freed.
std::string chunk_text(const cmark_chunk& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.data),
                     static_cast<std::size_t>(chunk.len));
}

// cmark answers null for a node that has no literal, and a std::string must not be built from
// null, so that case becomes an empty string.
std::string node_literal(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal ? literal : "";
}

std::string_view type_name(cmark_node* node) {
  const char* name = cmark_node_get_type_string(node);
  return name ? name : "";
}

// Appends events while walking cmark nodes. The builder keeps only a view of the text, so the text
// must outlive it, and it must be the same text the parser was fed or the line and column lookups
// go astray.
class EventBuilder {
 public:
  // line_starts_[n] is the byte offset of line n + 1, so "ab\ncdef" gives {0, 3}. Empty text still
  // has one line, at 0.
  explicit EventBuilder(std::string_view text) : text_(text) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') line_starts_.push_back(i + 1);
    }
  }

  // Iterative, so deeply nested input cannot exhaust the stack.
  void walk(cmark_node* root) {
    // The iterator covers root and everything below it and finishes on leaving root, so the caller
    // has to walk each sibling itself.
    cmark_iter* iter = cmark_iter_new(root);
    cmark_event_type event;
    while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter);
      // Asked on entering and on leaving alike: skipping only one of the two would leave a start
      // or an end without its partner.
      if (hidden_paragraph(node, event == CMARK_EVENT_ENTER)) continue;
      // A leaf is written whole on entering. Where cmark also reports leaving such a node,
      // container_event finds no tag for it and the event is skipped.
      if (event == CMARK_EVENT_ENTER && write_leaf(node)) continue;
      std::optional<MdEvent> e = container_event(node);
      if (!e) continue;
      // The task-list extension leaves the node type an ordinary item and changes only the type
      // name, so container_event returns kItem and the name tells the two apart.
      const bool task_item = e->tag == MdTag::kItem && type_name(node) == "tasklist";
      if (event == CMARK_EVENT_ENTER) {
        start(std::move(*e));
        if (task_item) {
          // The checkbox can't be written yet: in a loose list it belongs inside the paragraph
          // that has still to start. It waits here until the item's first paragraph or leaf.
          task_marker_pending_ = true;
          task_checked_ = cmark_gfm_extensions_get_tasklist_item_checked(node);
        }
      } else {
        // An item with no content has not used its marker. Clearing it here keeps it from turning
        // up in front of the text of a later item.
        if (task_item) task_marker_pending_ = false;
        end(std::move(*e));
      }
    }
    cmark_iter_free(iter);
  }

  // Leaves the builder without its events, so call it once, after the last walk().
  std::vector<MdEvent> take() { return std::move(events_); }

 private:
  // Returns true when the node has been written completely, and false when walk() should treat it
  // as a container.
  bool write_leaf(cmark_node* node) {
    MdEvent e;
    range(node, e);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
        leaf(MdEventKind::kText, node_literal(node), e);
        return true;
      case CMARK_NODE_CODE:
        leaf(MdEventKind::kCode, node_literal(node), e);
        return true;
      case CMARK_NODE_HTML_INLINE:
        leaf(MdEventKind::kInlineHtml, node_literal(node), e);
        return true;
      case CMARK_NODE_SOFTBREAK:
        leaf(MdEventKind::kSoftBreak, "", e);
        return true;
      case CMARK_NODE_LINEBREAK:
        leaf(MdEventKind::kHardBreak, "", e);
        return true;
      case CMARK_NODE_THEMATIC_BREAK:
        leaf(MdEventKind::kRule, "", e);
        return true;
      case CMARK_NODE_FOOTNOTE_REFERENCE:
        // The label comes from the definition because cmark replaces the reference's own literal
        // with a number. container_event gives the definition's event the same string, and the
        // renderer pairs note and reference by it.
        leaf(MdEventKind::kFootnoteReference,
             node->parent_footnote_def ? chunk_text(node->parent_footnote_def->as.literal)
                                       : node_literal(node),
             e);
        return true;
      case CMARK_NODE_HTML_BLOCK:
        // A leaf of its own: raw HTML offers no safe point to cut it.
        leaf(MdEventKind::kHtml, node_literal(node), e);
        return true;
      case CMARK_NODE_CODE_BLOCK: {
        // cmark sees a code block as a leaf, but the event list has it as a container, so its
        // start, text and end are all made here. leaf() takes only the source range from e, which
        // keeps the info string off the text event.
        e.tag = MdTag::kCodeBlock;
        int length = 0, offset = 0;
        char fence = 0;
        // An indented block has no fence and so no info string; e.text then stays empty and the
        // renderer writes no language class.
        if (cmark_node_get_fenced(node, &length, &offset, &fence)) {
          const char* info = cmark_node_get_fence_info(node);
          e.text = info ? info : "";
        }
        start(e);
        if (std::string code = node_literal(node); !code.empty()) {
          leaf(MdEventKind::kText, std::move(code), e);
        }
        end(e);
        return true;
      }
      default:
        return false;
    }
  }

  // Runs for entering and for leaving, so both events of a pair carry the same level, list type
  // and text, which the closing tags and later pairing checks depend on. With nullopt the node
  // gives no event, but its children are still walked.
  std::optional<MdEvent> container_event(cmark_node* node) const {
    MdEvent e;
    range(node, e);
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_PARAGRAPH:
        e.tag = MdTag::kParagraph;
        return e;
      case CMARK_NODE_HEADING:
        e.tag = MdTag::kHeading;
        e.level = cmark_node_get_heading_level(node);
        return e;
      case CMARK_NODE_BLOCK_QUOTE:
        e.tag = MdTag::kBlockQuote;
        return e;
      case CMARK_NODE_LIST:
        e.tag = MdTag::kList;
        e.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        // The clamp comes before the cast because a negative int would become a huge unsigned
        // number.
        e.start = static_cast<std::uint64_t>(std::max(0, cmark_node_get_list_start(node)));
        return e;
      case CMARK_NODE_ITEM:
        e.tag = MdTag::kItem;
        return e;
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        e.tag = MdTag::kFootnoteDefinition;
        e.text = chunk_text(node->as.literal);
        return e;
      case CMARK_NODE_EMPH:
        e.tag = MdTag::kEmphasis;
        return e;
      case CMARK_NODE_STRONG:
        e.tag = MdTag::kStrong;
        return e;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        e.tag = cmark_node_get_type(node) == CMARK_NODE_LINK ? MdTag::kLink : MdTag::kImage;
        const char* url = cmark_node_get_url(node);
        const char* title = cmark_node_get_title(node);
        e.text = url ? url : "";
        e.title = title ? title : "";
        return e;
      }
      default:
        break;
    }
    // Extension node types get their values when they are registered at run time, so they can't be
    // case labels and are matched by name.
    const std::string_view name = type_name(node);
    if (name == "table") {
      e.tag = MdTag::kTable;
      const uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
      const uint8_t* aligns = cmark_gfm_extensions_get_table_alignments(node);
      // With no alignment array the list stays empty, and the renderer treats a column beyond its
      // end as unaligned.
      for (uint16_t i = 0; aligns && i < columns; ++i) {
        e.alignments.push_back(aligns[i] == 'l'   ? MdAlignment::kLeft
                               : aligns[i] == 'c' ? MdAlignment::kCenter
                               : aligns[i] == 'r' ? MdAlignment::kRight
                                                  : MdAlignment::kNone);
      }
      return e;
    }
    if (name == "table_header")
      e.tag = MdTag::kTableHead;
    else if (name == "table_row")
      e.tag = MdTag::kTableRow;
    else if (name == "table_cell")
      e.tag = MdTag::kTableCell;
    else if (name == "strikethrough")
      e.tag = MdTag::kStrikethrough;
    else
      return std::nullopt;
    return e;
  }

  // Paragraphs of tight list items are written without their own element.
  bool hidden_paragraph(cmark_node* node, bool entering) {
    if (cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH) return false;
    cmark_node* item = cmark_node_parent(node);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    cmark_node* list = cmark_node_parent(item);
    const bool tight = list && cmark_node_get_list_tight(list);
    // start() won't run for a hidden paragraph, so the checkbox is written here, ahead of the
    // item's text.
    if (tight && entering) emit_task_marker();
    return tight;
  }

  // Has several callers, and whichever comes first after the item's start writes the marker;
  // clearing the flag makes sure it appears once.
  void emit_task_marker() {
    if (!task_marker_pending_) return;
    task_marker_pending_ = false;
    MdEvent marker;
    marker.kind = MdEventKind::kTaskListMarker;
    marker.checked = task_checked_;
    events_.push_back(std::move(marker));
  }

  // The start goes in before the marker, so a loose item reads <p>, checkbox, text. Containers
  // other than paragraphs leave the marker pending for their first paragraph or leaf.
  void start(MdEvent e) {
    e.kind = MdEventKind::kStart;
    const bool paragraph = e.tag == MdTag::kParagraph;
    events_.push_back(std::move(e));
    if (paragraph) emit_task_marker();
  }
  void end(MdEvent e) {
    e.kind = MdEventKind::kEnd;
    events_.push_back(std::move(e));
  }
  // Takes only the source range from `where`; tag, level and title keep their defaults.
  void leaf(MdEventKind kind, std::string text, const MdEvent& where) {
    emit_task_marker();
    MdEvent e;
    e.kind = kind;
    e.text = std::move(text);
    e.source_begin = where.source_begin;
    e.source_end = where.source_end;
    events_.push_back(std::move(e));
  }

  std::size_t offset(int line, int column) const {
    if (line < 1 || static_cast<std::size_t>(line) > line_starts_.size()) return text_.size();
    const std::size_t base = line_starts_[static_cast<std::size_t>(line) - 1];
    return std::min(text_.size(), base + static_cast<std::size_t>(std::max(column, 1)) - 1);
  }

  void range(cmark_node* node, MdEvent& e) const {
    const int sl = cmark_node_get_start_line(node);
    if (sl <= 0) return;
    e.source_begin = offset(sl, cmark_node_get_start_column(node));
    const int el = cmark_node_get_end_line(node);
    const int ec = cmark_node_get_end_column(node);
    // An end column of 0 stands for the end of the line before.
    e.source_end = ec == 0 ? offset(el, 1) : std::min(text_.size(), offset(el, ec) + 1);
    if (e.source_end < e.source_begin) e.source_end = e.source_begin;
  }

  std::string_view text_;
  std::vector<std::size_t> line_starts_;
  std::vector<MdEvent> events_;
  bool task_marker_pending_ = false;
  bool task_checked_ = false;
};

// cmark turns a reference such as "&#1;" into the character itself and
// keeps control characters written in the text; XML forbids them, so they
// become U+FFFD as an HTML parser would show them.
void body_escape(std::string& out, std::string_view text) { append_xml_text(out, text, {}); }

// Goes further than body_escape because these values stand between double quotes in a tag.
void attribute_escape(std::string& out, std::string_view text) {
  append_xml_text(out, text, {.quote = true, .apostrophe = "&#39;"});
}

// Percent-encodes bytes outside the kept set, so "é" becomes %C3%A9 and a space %20. '%' itself is
// kept, which stops a destination that already holds %20 from being encoded twice. '&' and the
// apostrophe become character references, since the result is written into an attribute.
void url_escape(std::string& out, std::string_view text) {
  static constexpr std::string_view kKept = "!#$%()*+,-./:;=?@^_~";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Through a signed char, bytes from 0x80 up would be negative and the shift below would index
    // outside kHex.
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

// Writes one fragment and is then spent: run() moves the output away and the footnote numbers and
// depth are not reset.
class Renderer {
 public:
  std::string run(const std::vector<MdEvent>& events) {
    // write() returns the last index it used, which for an image is its end event, and the loop's
    // own ++i steps past it.
    for (std::size_t i = 0; i < events.size(); ++i) i = write(events, i);
    // Elements that raw HTML left open outside any container have no end event to close them, so
    // they are closed here.
    raw_html_.close_from(out_, 0);
    return std::move(out_);
  }

 private:
  // Does not update at_line_start_ itself; callers go on to write through tags(), which works it
  // out again from the output.
  void new_line() {
    if (!at_line_start_) out_.push_back('\n');
  }
  void tags(std::string_view text) {
    out_ += text;
    at_line_start_ = out_.empty() || out_.back() == '\n';
  }
  // For output that was appended by other means than tags(). An empty piece added nothing, so the
  // flag stays as it was.
  void text_piece(std::string_view written) {
    if (!written.empty()) at_line_start_ = written.back() == '\n';
  }

  // Numbers labels from 1 in the order this Renderer first meets them, whether in a reference or
  // in a definition: "a", "b", "a" gives 1, 2, 1.
  int footnote_number(const std::string& label) {
    auto [it, inserted] = footnotes_.try_emplace(label, static_cast<int>(footnotes_.size()) + 1);
    return it->second;
  }

  // Returns the index of the last event consumed.
  std::size_t write(const std::vector<MdEvent>& events, std::size_t i) {
    const MdEvent& e = events[i];
    switch (e.kind) {
      case MdEventKind::kStart:
        return start(events, i);
      case MdEventKind::kEnd:
        end(e);
        return i;
      case MdEventKind::kText:
        body_escape(out_, e.text);
        text_piece(e.text);
        return i;
      case MdEventKind::kCode:
        out_ += "<code>";
        body_escape(out_, e.text);
        tags("</code>");
        return i;
      case MdEventKind::kHtml:
      case MdEventKind::kInlineHtml: {
        // The raw HTML writer may put out something other than e.text, so the line-start flag is
        // judged from the bytes it really appended.
        const std::size_t before = out_.size();
        raw_html_.write(out_, e.text, depth_);
        text_piece(std::string_view(out_).substr(before));
        return i;
      }
      case MdEventKind::kSoftBreak:
        tags("\n");
        return i;
      case MdEventKind::kHardBreak:
        tags("<br />\n");
        return i;
      case MdEventKind::kRule:
        new_line();
        tags("<hr />\n");
        return i;
      case MdEventKind::kTaskListMarker:
        tags(e.checked ? "<input disabled=\"\" type=\"checkbox\" checked=\"\"/>\n"
                       : "<input disabled=\"\" type=\"checkbox\"/>\n");
        return i;
      case MdEventKind::kFootnoteReference: {
        const int n = footnote_number(e.text);
        out_ += "<sup class=\"footnote-reference\"><a href=\"#";
        attribute_escape(out_, e.text);
        tags("\">" + std::to_string(n) + "</a></sup>");
        return i;
      }
    }
    return i;
  }

  std::size_t start(const std::vector<MdEvent>& events, std::size_t i) {
    const MdEvent& e = events[i];
    // An image is written whole, its end event included.
    if (e.tag != MdTag::kImage) ++depth_;
    switch (e.tag) {
      case MdTag::kParagraph:
        new_line();
        tags("<p>");
        break;
      case MdTag::kHeading:
        new_line();
        // The same clamp is applied in end(), so both tags name the same element even for a level
        // outside 1 to 6.
        tags("<h" + std::to_string(std::clamp(e.level, 1, 6)) + ">");
        break;
      case MdTag::kBlockQuote:
        new_line();
        tags("<blockquote>\n");
        break;
      case MdTag::kCodeBlock: {
        new_line();
        // Only the first word names the language: "cpp title=x" gives language-cpp. Without a
        // space, find returns npos and the whole string is taken.
        const std::string_view info = std::string_view(e.text).substr(0, e.text.find(' '));
        if (info.empty()) {
          tags("<pre><code>");
        } else {
          out_ += "<pre><code class=\"language-";
          attribute_escape(out_, info);
          tags("\">");
        }
        break;
      }
      case MdTag::kHtmlBlock:
        break;
      case MdTag::kList:
        new_line();
        if (!e.ordered)
          tags("<ul>\n");
        else if (e.start == 1)
          tags("<ol>\n");
        else
          tags("<ol start=\"" + std::to_string(e.start) + "\">\n");
        break;
      case MdTag::kItem:
        new_line();
        tags("<li>");
        break;
      case MdTag::kFootnoteDefinition: {
        new_line();
        out_ += "<div class=\"footnote-definition\" id=\"";
        attribute_escape(out_, e.text);
        tags("\"><sup class=\"footnote-definition-label\">" +
             std::to_string(footnote_number(e.text)) + "</sup>");
        break;
      }
      case MdTag::kTable:
        // Kept until the next table because the cell events carry no alignment; cell_ picks the
        // entry by column and starts at 0 again with each row.
        alignments_ = e.alignments;
        tags("<table>");
        break;
      case MdTag::kTableHead:
        cell_ = 0;
        head_ = true;
        tags("<thead><tr>");
        break;
      case MdTag::kTableRow:
        cell_ = 0;
        tags("<tr>");
        break;
      case MdTag::kTableCell: {
        out_ += head_ ? "<th" : "<td";
        const MdAlignment a = cell_ < alignments_.size() ? alignments_[cell_] : MdAlignment::kNone;
        tags(a == MdAlignment::kLeft     ? " style=\"text-align: left\">"
             : a == MdAlignment::kCenter ? " style=\"text-align: center\">"
             : a == MdAlignment::kRight  ? " style=\"text-align: right\">"
                                         : ">");
        break;
      }
      case MdTag::kEmphasis:
        tags("<em>");
        break;
      case MdTag::kStrong:
        tags("<strong>");
        break;
      case MdTag::kStrikethrough:
        tags("<del>");
        break;
      case MdTag::kLink:
        out_ += "<a href=\"";
        url_escape(out_, e.text);
        if (!e.title.empty()) {
          out_ += "\" title=\"";
          attribute_escape(out_, e.title);
        }
        tags("\">");
        break;
      case MdTag::kImage:
        return image(events, i);
    }
    return i;
  }

  // Collects the image's content as plain alt text, so "a *b* c" gives "a b c" and a line break
  // gives a space. Images inside the alt text are counted in depth, so that the search stops at
  // the end event that belongs to events[i].
  std::size_t image(const std::vector<MdEvent>& events, std::size_t i) {
    std::string alt;
    int depth = 1;
    std::size_t j = i + 1;
    for (; j < events.size(); ++j) {
      const MdEvent& d = events[j];
      if (d.kind == MdEventKind::kStart && d.tag == MdTag::kImage) ++depth;
      if (d.kind == MdEventKind::kEnd && d.tag == MdTag::kImage && --depth == 0) break;
      if (d.kind == MdEventKind::kText || d.kind == MdEventKind::kCode ||
          d.kind == MdEventKind::kInlineHtml) {
        attribute_escape(alt, d.text);
      } else if (d.kind == MdEventKind::kSoftBreak || d.kind == MdEventKind::kHardBreak) {
        alt.push_back(' ');
      }
    }
    out_ += "<img src=\"";
    url_escape(out_, events[i].text);
    // alt was escaped piece by piece while it was collected; escaping it again would show the
    // references as text.
    out_ += "\" alt=\"" + alt;
    if (!events[i].title.empty()) {
      out_ += "\" title=\"";
      attribute_escape(out_, events[i].title);
    }
    tags("\" />");
    // If no end event was found, j is one past the last event, and the clamp keeps the returned
    // index inside the vector.
    return std::min(j, events.size() - 1);
  }

  void end(const MdEvent& e) {
    // Raw HTML elements opened inside the container close with it.
    raw_html_.close_from(out_, depth_);
    // An end without a start would otherwise wrap this unsigned count round to a huge depth.
    if (depth_ > 0) --depth_;
    switch (e.tag) {
      case MdTag::kParagraph:
        tags("</p>\n");
        break;
      case MdTag::kHeading:
        tags("</h" + std::to_string(std::clamp(e.level, 1, 6)) + ">\n");
        break;
      case MdTag::kBlockQuote:
        tags("</blockquote>\n");
        break;
      case MdTag::kCodeBlock:
        tags("</code></pre>\n");
        break;
      case MdTag::kHtmlBlock:
        break;
      case MdTag::kList:
        tags(e.ordered ? "</ol>\n" : "</ul>\n");
        break;
      case MdTag::kItem:
        tags("</li>\n");
        break;
      case MdTag::kFootnoteDefinition:
        tags("</div>\n");
        break;
      case MdTag::kTable:
        tags("</tbody></table>\n");
        break;
      case MdTag::kTableHead:
        head_ = false;
        tags("</tr></thead><tbody>\n");
        break;
      case MdTag::kTableRow:
        tags("</tr>\n");
        break;
      case MdTag::kTableCell:
        tags(head_ ? "</th>" : "</td>");
        ++cell_;
        break;
      case MdTag::kEmphasis:
        tags("</em>");
        break;
      case MdTag::kStrong:
        tags("</strong>");
        break;
      case MdTag::kStrikethrough:
        tags("</del>");
        break;
      case MdTag::kLink:
        tags("</a>");
        break;
      case MdTag::kImage:
        break;
    }
  }

  std::string out_;
  bool at_line_start_ = true;
  std::vector<MdAlignment> alignments_;
  std::size_t cell_ = 0;
  bool head_ = true;
  std::map<std::string, int> footnotes_;
  // Open containers, images left out. Raw HTML is written with this number, and end() uses it to
  // close what was opened at that depth before the container's own closing tag.
  std::size_t depth_ = 0;
  RawHtmlXhtml raw_html_;
};

}  // namespace

std::vector<MdEvent> parse_markdown_events(std::string_view text, bool footnotes) {
  // The extensions go into a registry shared by the whole process, so registration must happen
  // once even when several threads parse at the same time.
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  cmark_parser* parser = cmark_parser_new(footnotes ? CMARK_OPT_FOOTNOTES : CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    // An extension that is not found is passed over, and its syntax then stays ordinary text.
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, ext);
    }
  }
  // Parser and EventBuilder both read this bounded copy, so the positions cmark reports are looked
  // up in the text it really parsed.
  std::string bounded = bound_table_completion(text);
  bound_container_nesting(bounded);
  cmark_parser_feed(parser, bounded.data(), bounded.size());
  // The finished tree belongs to the caller and outlives the parser, so it needs its own
  // cmark_node_free below.
  cmark_node* document = cmark_parser_finish(parser);
  cmark_parser_free(parser);
  // The parser moves footnote definitions to the end; put the top-level
  // blocks back in source order so a note stays beside its reference.
  std::vector<cmark_node*> blocks;
  for (cmark_node* c = cmark_node_first_child(document); c; c = cmark_node_next(c))
    blocks.push_back(c);
  // Only the vector of pointers is sorted; the tree's links stay untouched. Being stable, the sort
  // keeps the parser's order for blocks that start on the same line.
  std::stable_sort(blocks.begin(), blocks.end(), [](cmark_node* a, cmark_node* b) {
    return cmark_node_get_start_line(a) < cmark_node_get_start_line(b);
  });
  EventBuilder builder(bounded);
  for (cmark_node* block : blocks) builder.walk(block);
  // Freeing comes after the last walk, since `blocks` points into the tree. The events hold their
  // own strings and stay valid.
  cmark_node_free(document);
  return builder.take();
}

// Uses a new Renderer for each call, so rendering leaves the events unchanged and an element
// opened by raw HTML can't reach beyond the fragment.
std::string render_markdown_events(const std::vector<MdEvent>& events) {
  return Renderer().run(events);
}

}  // namespace bq::text_epub
