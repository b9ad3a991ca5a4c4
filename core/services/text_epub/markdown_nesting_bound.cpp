#include "core/services/text_epub/markdown_nesting_bound.h"

namespace bq::text_epub {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The length of the container marker at `at` (a '>', a bullet or an
// ordered list's number and its delimiter, followed by a blank or the end
// of the line, as a list marker must be), or 0 where none starts.
std::size_t marker_at(const std::string& text, std::size_t at) {
  const auto ends_marker = [&](std::size_t end) {
    return end >= text.size() || is_blank(text[end]) || text[end] == '\n' || text[end] == '\r';
  };
  if (at >= text.size()) return 0;
  const char c = text[at];
  if (c == '>') return 1;
  if ((c == '-' || c == '+' || c == '*') && ends_marker(at + 1)) return 1;
  std::size_t end = at;
  while (end < text.size() && end - at < 9 && is_digit(text[end])) ++end;
  if (end > at && end < text.size() && (text[end] == '.' || text[end] == ')') &&
      ends_marker(end + 1)) {
    return end + 1 - at;
  }
  return 0;
}

bool droppable(MdTag tag) {
  switch (tag) {
    case MdTag::kList:
    case MdTag::kItem:
    case MdTag::kBlockQuote:
    case MdTag::kFootnoteDefinition:
    case MdTag::kEmphasis:
    case MdTag::kStrong:
    case MdTag::kStrikethrough:
    case MdTag::kLink:
      return true;
    default:
      return false;
  }
}

bool is_inline(MdTag tag) {
  return tag == MdTag::kEmphasis || tag == MdTag::kStrong || tag == MdTag::kStrikethrough ||
         tag == MdTag::kLink || tag == MdTag::kImage;
}

}  // namespace

void flatten_event_nesting(std::vector<MdEvent>& events) {
  // Most texts nest within the bounds: they are left as they are, without
  // a copy of their events.
  std::size_t depth = 0;
  bool deeper = false;
  for (const MdEvent& e : events) {
    if (e.kind == MdEventKind::kStart && e.tag != MdTag::kImage) {
      if (droppable(e.tag) && depth >= (is_inline(e.tag) ? kMaxEventNesting : kMaxBlockNesting)) {
        deeper = true;
        break;
      }
      ++depth;
    } else if (e.kind == MdEventKind::kEnd && e.tag != MdTag::kImage && depth > 0) {
      --depth;
    }
  }
  if (!deeper) return;
  struct Open {
    bool kept = true;
    // Whether the nearest enclosing block (this one unless inline) was
    // dropped, so that text directly inside it has no block to stand in.
    bool in_dropped_block = false;
  };
  std::vector<Open> open;
  std::size_t written = 0;
  // The paragraph opened for the text of a dropped item, if one is open.
  bool wrapped = false;
  std::vector<MdEvent> out;
  const auto close_wrap = [&](const MdEvent& at) {
    if (!wrapped) return;
    MdEvent e;
    e.kind = MdEventKind::kEnd;
    e.tag = MdTag::kParagraph;
    e.source_begin = e.source_end = at.source_begin;
    out.push_back(std::move(e));
    wrapped = false;
    --written;
  };
  const auto open_wrap = [&](const MdEvent& at) {
    if (wrapped || open.empty() || !open.back().in_dropped_block) return;
    MdEvent e;
    e.kind = MdEventKind::kStart;
    e.tag = MdTag::kParagraph;
    e.source_begin = at.source_begin;
    e.source_end = at.source_end;
    out.push_back(std::move(e));
    wrapped = true;
    ++written;
  };
  out.reserve(events.size());
  for (MdEvent& e : events) {
    if (e.kind == MdEventKind::kStart) {
      const bool inline_tag = is_inline(e.tag);
      if (inline_tag)
        open_wrap(e);
      else
        close_wrap(e);
      const bool keep =
          !droppable(e.tag) || written < (inline_tag ? kMaxEventNesting : kMaxBlockNesting);
      const bool parent_dropped = !open.empty() && open.back().in_dropped_block;
      open.push_back({keep, inline_tag ? parent_dropped : !keep});
      if (!keep) continue;
      if (e.tag != MdTag::kImage) ++written;
    } else if (e.kind == MdEventKind::kEnd) {
      // An end with no start is kept for the checks after to refuse.
      const Open ended = open.empty() ? Open{} : open.back();
      if (!open.empty()) open.pop_back();
      if (!is_inline(e.tag)) close_wrap(e);
      if (!ended.kept) continue;
      if (e.tag != MdTag::kImage && written > 0) --written;
    } else if (e.kind == MdEventKind::kHtml || e.kind == MdEventKind::kRule) {
      close_wrap(e);
    } else {
      open_wrap(e);
    }
    out.push_back(std::move(e));
  }
  events = std::move(out);
}

void bound_container_nesting(std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t markers = 0;
    while (true) {
      // Up to three spaces may stand before a marker.
      std::size_t start = at;
      while (start < text.size() && start - at < 3 && text[start] == ' ') ++start;
      const std::size_t length = marker_at(text, start);
      if (length == 0) break;
      if (++markers > kMaxLineContainers) text.replace(start, length, length, ' ');
      at = start + length;
      if (at < text.size() && is_blank(text[at])) ++at;
    }
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

}  // namespace bq::text_epub
