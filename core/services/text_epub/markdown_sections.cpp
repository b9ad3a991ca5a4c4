/*
 * Cuts a Markdown text into titled XHTML sections that keep within a size limit. section_markdown
 * parses the text to events, plans where sections start from headings and custom rules, and turns
 * the plan into adjoining ranges of event indexes. The top-level blocks of each range are rendered
 * and packed into documents; a block too large for one is halved again and again, with its open
 * tags closed in the first half and repeated in the second. Plan positions are event indexes, so
 * the event list must not change between planning and taking the blocks. Unbalanced events, or
 * content that can't be cut, come back as a failed Result.
 */
#include "core/services/text_epub/markdown_sections.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>

#include "core/services/text_epub/heading_candidates.h"
#include "core/services/text_epub/heading_line.h"
#include "core/services/text_epub/heading_selection.h"
#include "core/services/text_epub/markdown_nesting_bound.h"
#include "core/services/text_epub/plain_text_sections.h"
#include "core/utils/text.h"

namespace bq::text_epub {
namespace {

constexpr std::string_view kEmptyBody = "<p></p>";

// event_index points at the heading's start event and later serves as the start of a section.
struct HeadingRecord {
  std::string text;
  std::size_t event_index = 0;
  int level = 1;
};

// `start` is an event index, not a byte offset. A heading entry has level 1 if it opens a group
// and 0 otherwise; an entry from a custom rule has the kind of its match as its level.
struct PlanEntry {
  std::string title;
  std::optional<std::string> group;
  std::size_t start = 0;
  std::uint8_t level = 0;
};

// Compares the fields that decide the closing tag, so an h2 can't be closed as an h3, nor an
// ordered list as a bullet list.
bool same_container(const MdEvent& start, const MdEvent& end) {
  if (start.tag != end.tag) return false;
  if (start.tag == MdTag::kHeading) return start.level == end.level;
  if (start.tag == MdTag::kList) return start.ordered == end.ordered;
  return true;
}

bool is_text_or_code(const MdEvent& e) {
  return e.kind == MdEventKind::kText || e.kind == MdEventKind::kCode;
}

// A rough measure for finding the middle of a block, not its rendered size. Empty text still
// counts 1, so every event moves the sum forward; link addresses, titles and code info are not
// counted.
std::size_t weight(const MdEvent& e) {
  switch (e.kind) {
    case MdEventKind::kText:
    case MdEventKind::kCode:
    case MdEventKind::kHtml:
    case MdEventKind::kInlineHtml:
    case MdEventKind::kFootnoteReference:
      return std::max<std::size_t>(e.text.size(), 1);
    default:
      return 1;
  }
}

// In UTF-8 a byte of the form 10xxxxxx continues a character. For "é", bytes C3 A9, index 1 is no
// boundary, while 0 and anything at or past the end are.
bool is_char_boundary(std::string_view text, std::size_t i) {
  return i == 0 || i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// Headings inside quotes, lists or notes are left out: a section starting there would cut through
// an open container.
std::vector<HeadingRecord> top_level_headings(const std::vector<MdEvent>& events) {
  std::vector<HeadingRecord> headings;
  int depth = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const MdEvent& e = events[i];
    if (e.kind == MdEventKind::kStart) {
      if (depth == 0 && e.tag == MdTag::kHeading) {
        HeadingRecord record{"", i, e.level};
        int inner = 0;
        for (std::size_t j = i + 1; j < events.size(); ++j) {
          const MdEvent& d = events[j];
          if (d.kind == MdEventKind::kStart) ++inner;
          // inner counts the elements opened inside the heading, so the end met at 0 is the
          // heading's own. For "A *b*" the end of the emphasis takes inner from 1 to 0, and the
          // next end stops the loop.
          if (d.kind == MdEventKind::kEnd && inner-- == 0) break;
          if (is_text_or_code(d)) record.text += d.text;
          if (d.kind == MdEventKind::kSoftBreak || d.kind == MdEventKind::kHardBreak) {
            record.text.push_back(' ');
          }
        }
        record.text = std::string(trim_unicode_whitespace(record.text));
        headings.push_back(std::move(record));
      }
      // The outer loop still passes over the heading's inner events, whose starts and ends
      // balance, so depth is back at 0 after it.
      ++depth;
    } else if (e.kind == MdEventKind::kEnd) {
      --depth;
    }
  }
  return headings;
}

// Picks the deepest heading level that starts sections and gives headings above it to groups. Take
// h1 "Part", h2 "A", h2 "B": there are two h2, so split is 2; "Part" is followed by a deeper
// heading and gets level 1, and "A" and "B" get the group "Part".
std::vector<PlanEntry> heading_plan(const std::vector<HeadingRecord>& headings) {
  auto count = [&](int level) {
    return std::count_if(headings.begin(), headings.end(),
                         [&](const HeadingRecord& h) { return h.level == level; });
  };
  // Level 2 is tried first and needs two headings, so a text with one h1 and one h2 is split at
  // the h1 alone. If no test holds, the plan is empty and headings start no sections.
  int split = 0;
  if (count(2) >= 2)
    split = 2;
  else if (count(1) >= 1)
    split = 1;
  else if (count(3) >= 2)
    split = 3;
  std::vector<PlanEntry> plan;
  if (split == 0) return plan;
  std::vector<const HeadingRecord*> boundaries;
  for (const HeadingRecord& h : headings) {
    if (h.level <= split) boundaries.push_back(&h);
  }
  std::optional<std::pair<std::string, int>> group;
  for (std::size_t k = 0; k < boundaries.size(); ++k) {
    const HeadingRecord& b = *boundaries[k];
    PlanEntry entry{b.text, std::nullopt, b.event_index, 0};
    if (k + 1 < boundaries.size() && boundaries[k + 1]->level > b.level) {
      entry.level = 1;
      // A heading followed by a deeper one replaces the group before it. The group then holds for
      // later headings of a deeper level, until one at its own level or above resets it.
      group = {b.text, b.level};
    } else if (group && group->second < b.level) {
      entry.group = group->first;
    } else {
      group.reset();
    }
    plan.push_back(std::move(entry));
  }
  return plan;
}

// Tests the first non-blank line of each top-level block against the profile's own rules. It reads
// the source text rather than the events, so it depends on the events' byte ranges fitting `text`.
Result<std::vector<PlanEntry>> custom_rule_plan(std::string_view text,
                                                const std::vector<MdEvent>& events,
                                                const domain::TextSectioningProfile& profile) {
  std::vector<PlanEntry> plan;
  if (profile.custom_rules.empty()) return plan;
  const domain::CompiledTextSectioningProfile compiled =
      BQ_TRY(domain::compile_text_sectioning_profile(profile));
  for (const auto& [begin, end] : BQ_TRY(split_top_level_blocks(events))) {
    std::size_t low = SIZE_MAX;
    std::size_t high = 0;
    for (std::size_t i = begin; i < end; ++i) {
      // Events without a known position, or with an empty range, say nothing about where the block
      // lies; counting their 0 would pull `low` to the start of the text.
      if (events[i].source_end <= events[i].source_begin) continue;
      low = std::min(low, events[i].source_begin);
      high = std::max(high, events[i].source_end);
    }
    // A range that is empty, runs past the text or cuts a character can't be sliced, so the block
    // simply starts no section.
    if (low >= high || high > text.size() || !is_char_boundary(text, low) ||
        !is_char_boundary(text, high)) {
      continue;
    }
    // The added line breaks stand for blank lines around the block, so its first line is judged by
    // its form and the block's own lines, not by neighbouring blocks. For "Chapter 1\ntext" the
    // list is "\n", "Chapter 1\n", "text", "\n".
    std::vector<std::string_view> lines{"\n"};
    for (std::string_view line : split_lines(text.substr(low, high - low))) lines.push_back(line);
    lines.push_back("\n");
    std::size_t index = 1;
    // Counted in graphemes from the start of `lines`; it begins at 1 because the added line break
    // in front counts as one.
    std::size_t position = 1;
    while (index + 1 < lines.size() && trim_unicode_whitespace(lines[index]).empty()) {
      position += grapheme_count(lines[index]);
      ++index;
    }
    // Only the added last line is left, so the block holds nothing but blanks.
    if (index + 1 >= lines.size()) continue;
    std::string_view line = lines[index];
    if (line.ends_with('\n')) line.remove_suffix(1);
    const auto heading = normalize_heading_line(line);
    if (!heading) continue;
    auto candidate = match_custom_rules(heading->normalized, heading->collapsed, heading->decorated,
                                        compiled.rules);
    if (!candidate) continue;
    candidate->line_index = index;
    candidate->position = position;
    candidate->decorated = heading->decorated;
    // The candidate is passed alone, so it has to convince without other candidates of a numbering
    // sequence beside it.
    auto accepted = select_heading_candidates({std::move(*candidate)}, lines);
    if (accepted.empty()) continue;
    plan.push_back({accepted.front().title, std::nullopt, begin,
                    static_cast<std::uint8_t>(accepted.front().kind)});
  }
  return plan;
}

// Copies the whole start event, so level and list type match and the pair passes same_container.
MdEvent closing(const MdEvent& start) {
  MdEvent e = start;
  e.kind = MdEventKind::kEnd;
  return e;
}

}  // namespace

// Finds a byte offset at or below target that leaves both parts non-empty and cuts no character.
// For "éa" with target 1, byte 1 lies inside "é", so it steps back to 0 and then takes the first
// character whole, giving 2. Text of fewer than two characters gives nullopt, which also keeps
// size() - 1 from wrapping on empty text.
std::optional<std::size_t> find_text_split(std::string_view text, std::size_t target) {
  if (utf8_length(text) < 2) return std::nullopt;
  std::size_t n = target == 0 ? 1 : target;
  n = std::min(n, text.size() - 1);
  while (n > 0 && !is_char_boundary(text, n)) --n;
  if (n == 0) n = decode_utf8_at(text, 0).length;
  if (n >= text.size()) return std::nullopt;
  return n;
}

namespace {

// Event index ranges within [from, to) at nesting depth zero.
Result<std::vector<std::pair<std::size_t, std::size_t>>> top_level_blocks_in(
    const std::vector<MdEvent>& events, std::size_t from, std::size_t to) {
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  std::size_t depth = 0;
  // Returned ranges are half-open and include the start and end events; a leaf outside any
  // container is a range of one event. `from` has to lie at depth zero, or the first surplus end
  // fails the call.
  std::size_t begin = from;
  for (std::size_t i = from; i < to; ++i) {
    const MdEvent& e = events[i];
    if (e.kind == MdEventKind::kStart) {
      if (depth++ == 0) begin = i;
    } else if (e.kind == MdEventKind::kEnd) {
      if (depth == 0) return fail("unbalanced markdown event stream");
      if (--depth == 0) blocks.emplace_back(begin, i + 1);
    } else if (depth == 0) {
      blocks.emplace_back(i, i + 1);
    }
  }
  if (depth != 0) return fail("unbalanced markdown event stream");
  return blocks;
}

}  // namespace

Result<std::vector<std::pair<std::size_t, std::size_t>>> split_top_level_blocks(
    const std::vector<MdEvent>& events) {
  return top_level_blocks_in(events, 0, events.size());
}

// Returns the indexes of the start events still open before `cut`, outermost first. Callers repeat
// them in this order to reopen the tags and go through them backwards to close them.
Result<std::vector<std::size_t>> open_tags_before(const std::vector<MdEvent>& events,
                                                  std::size_t cut) {
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < cut && i < events.size(); ++i) {
    const MdEvent& e = events[i];
    if (e.kind == MdEventKind::kStart) {
      stack.push_back(i);
    } else if (e.kind == MdEventKind::kEnd) {
      if (stack.empty()) return fail("unbalanced markdown event stream");
      if (!same_container(events[stack.back()], e)) return fail("mismatched markdown event stream");
      stack.pop_back();
    }
  }
  return stack;
}

namespace {

// `whole` is the size of the XHTML of the block a half was cut from: a
// half as large could not be cut to fit.
Result<std::vector<std::string>> split_block(std::vector<MdEvent> events, std::size_t budget,
                                             int depth, std::size_t whole_size) {
  std::string rendered = render_markdown_events(events);
  if (rendered.size() <= budget) return std::vector<std::string>{std::move(rendered)};
  // Repeated opening tags can make a half as large as the block it came from. Stopping here keeps
  // the recursion from going on without getting any nearer to the budget.
  if (rendered.size() >= whole_size) {
    return fail("markdown block cannot be safely split within XHTML section size limit");
  }
  if (events.empty() || depth > kMaxMarkdownSplitDepth) {
    return fail("markdown block cannot be split within XHTML section size limit");
  }
  const std::size_t size = rendered.size();
  // Frees the string before recursing; otherwise each level would keep its own rendering of the
  // block alive.
  rendered = std::string();
  std::size_t total = 0;
  for (const MdEvent& e : events) total += weight(e);
  // Half the weight, and at least 1. For a start, ten bytes of text and an end, the total is 12
  // and the target 6; the text begins at 1, so it is cut at its byte 5.
  const std::size_t target = total < 3 ? 1 : total / 2;

  std::optional<std::size_t> event_cut;                         // cut after this event
  std::optional<std::pair<std::size_t, std::size_t>> text_cut;  // event, byte
  std::size_t accumulated = 0;
  for (std::size_t m = 0; m < events.size(); ++m) {
    const MdEvent& e = events[m];
    const std::size_t w = weight(e);
    // Holds when the target falls inside this text or code, which is then cut itself. Raw HTML is
    // not tested here, so a cut can fall after it but not within it.
    if (is_text_or_code(e) && utf8_length(e.text) >= 2 && accumulated <= target &&
        target <= accumulated + w) {
      std::size_t offset = accumulated < target ? target - accumulated : 1;
      offset = std::min(offset, e.text.size() - 1);
      if (auto k = find_text_split(e.text, offset)) {
        text_cut = {{m, *k}};
        break;
      }
    }
    accumulated += w;
    // The last event is excluded because a cut after it would leave the second half with no
    // content of its own.
    if (accumulated >= target && m + 1 < events.size()) {
      event_cut = m;
      break;
    }
  }
  // No cut was found around the middle, so the first text or code with two or more characters is
  // halved wherever it stands. Without one, nothing in the block may be cut and the call fails.
  if (!event_cut && !text_cut) {
    std::optional<std::size_t> chosen;
    for (std::size_t m = 0; m < events.size() && !chosen; ++m) {
      if (is_text_or_code(events[m]) && utf8_length(events[m].text) >= 2) chosen = m;
    }
    if (!chosen) return fail("oversized markdown raw HTML or metadata cannot be split safely");
    const auto k = find_text_split(events[*chosen].text, events[*chosen].text.size() / 2);
    if (!k) return fail("oversized markdown text cannot be split safely");
    text_cut = {{*chosen, *k}};
  }

  // The events move into the halves, the tags open at the cut copied.
  const auto moved_from = [&](std::size_t i) {
    return std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(i));
  };
  std::vector<MdEvent> first;
  std::vector<MdEvent> second;
  if (event_cut) {
    const std::size_t m = *event_cut;
    // The open tags have to be copied before any event is moved, since a moved-from event has lost
    // its text and title.
    const auto open = BQ_TRY(open_tags_before(events, m + 1));
    for (std::size_t i : open) second.push_back(events[i]);
    std::vector<MdEvent> closes;
    for (auto it = open.rbegin(); it != open.rend(); ++it) closes.push_back(closing(events[*it]));
    second.insert(second.end(), moved_from(m + 1), std::make_move_iterator(events.end()));
    first.assign(moved_from(0), moved_from(m + 1));
    first.insert(first.end(), closes.begin(), closes.end());
  } else {
    const auto [m, k] = *text_cut;
    if (!is_text_or_code(events[m])) return fail("markdown event is not safely splittable");
    const auto open = BQ_TRY(open_tags_before(events, m));
    for (std::size_t i : open) second.push_back(events[i]);
    std::vector<MdEvent> closes;
    for (auto it = open.rbegin(); it != open.rend(); ++it) closes.push_back(closing(events[*it]));
    MdEvent tail = events[m];
    // The tail is taken before events[m] is shortened to k bytes below; the other way round its
    // text would already be gone.
    tail.text = events[m].text.substr(k);
    second.push_back(std::move(tail));
    second.insert(second.end(), moved_from(m + 1), std::make_move_iterator(events.end()));
    events[m].text.resize(k);
    first.assign(moved_from(0), moved_from(m + 1));
    first.insert(first.end(), closes.begin(), closes.end());
  }
  // The block is held once: as its halves.
  events = std::vector<MdEvent>();
  // The first half's pieces come before the second's, which keeps reading order. `size` goes down
  // as the new whole_size, so each half must render smaller than this block or fail.
  std::vector<std::string> pieces = BQ_TRY(split_block(std::move(first), budget, depth + 1, size));
  for (std::string& piece : BQ_TRY(split_block(std::move(second), budget, depth + 1, size))) {
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

Result<std::vector<std::string>> split_markdown_block(std::vector<MdEvent> events,
                                                      std::size_t budget, int depth) {
  // The largest possible size stands for "not cut from anything", so the check for progress can't
  // refuse the first call.
  return split_block(std::move(events), budget, depth, std::numeric_limits<std::size_t>::max());
}

namespace {

// The top-level blocks of events [begin, end), moved out of `events`: each
// event is in one range and one block, and a block of millions of events
// is then held once.
Result<std::vector<std::vector<MdEvent>>> take_blocks(std::vector<MdEvent>& events,
                                                      std::size_t begin, std::size_t end) {
  const auto at = [&](std::size_t i) {
    return std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(i));
  };
  std::vector<std::vector<MdEvent>> blocks;
  // The ranges are all found and checked before the first event moves. `events` keeps its length,
  // so the indexes of later ranges stay valid.
  for (const auto& [b, e] : BQ_TRY(top_level_blocks_in(events, begin, end))) {
    blocks.emplace_back(at(b), at(e));
  }
  return blocks;
}

}  // namespace

Result<std::vector<TextEpubSection>> section_markdown(std::string_view text,
                                                      const domain::TextSectioningProfile& profile,
                                                      std::size_t soft_budget,
                                                      std::size_t hard_budget) {
  std::vector<MdEvent> events = parse_markdown_events(text, true);
  // Has to come before planning, because it drops and adds events and would shift every index in
  // the plan.
  flatten_event_nesting(events);
  std::vector<PlanEntry> entries = heading_plan(top_level_headings(events));
  // A custom heading where a section already starts is passed over; the
  // starts are kept in a set, a book can hold a million such lines.
  std::set<std::size_t> starts;
  for (const PlanEntry& e : entries) starts.insert(e.start);
  for (PlanEntry& custom : BQ_TRY(custom_rule_plan(text, events, profile))) {
    // The set already holds the heading starts, so where both name the same block the heading's
    // title and group win.
    if (starts.insert(custom.start).second) entries.push_back(std::move(custom));
  }
  // Custom entries were appended after the headings, but the ranges below end where the next entry
  // starts and so need ascending starts.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PlanEntry& a, const PlanEntry& b) { return a.start < b.start; });
  // A book of more headings than it may have sections (a file of 100,000
  // one-line chapters) has its sections start at every k-th of them, each
  // then holding k headings, so that it opens; the room left is for long
  // sections' parts.
  if (entries.size() > kMaxPlannedSections) {
    // Division rounded up: one entry more than kMaxPlannedSections gives k = 2.
    const std::size_t k = (entries.size() + kMaxPlannedSections - 1) / kMaxPlannedSections;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); i += k) entries[kept++] = std::move(entries[i]);
    entries.resize(kept);
  }

  // A half-open range of event indexes. The ranges adjoin and together cover all events, so no
  // content falls between two sections.
  struct Range {
    std::optional<std::string> title;
    std::optional<std::string> group;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint8_t level = kUntitledLevel;
  };
  std::vector<Range> ranges;
  if (entries.empty()) {
    ranges.push_back({std::nullopt, std::nullopt, 0, events.size(), kUntitledLevel});
  } else {
    // Content in front of the first planned start gets a range of its own, without a title.
    if (entries.front().start > 0) {
      ranges.push_back({std::nullopt, std::nullopt, 0, entries.front().start, kUntitledLevel});
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const std::size_t end = k + 1 < entries.size() ? entries[k + 1].start : events.size();
      ranges.push_back(
          {entries[k].title, entries[k].group, entries[k].start, end, entries[k].level});
    }
  }

  // Each event moves to the block it is in; the list of them is freed.
  std::vector<std::vector<std::vector<MdEvent>>> range_blocks;
  // Planned starts are starts of top-level blocks, so each range is balanced on its own. All
  // blocks are taken before any is rendered, which lets the event list be freed first.
  for (const Range& range : ranges) {
    range_blocks.push_back(BQ_TRY(take_blocks(events, range.begin, range.end)));
  }
  events = std::vector<MdEvent>();

  std::vector<TextEpubSection> sections;
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    const Range& range = ranges[r];
    std::vector<std::string> documents;
    if (range.begin < range.end) {
      std::string current;
      for (std::vector<MdEvent>& block : range_blocks[r]) {
        for (std::string& piece : BQ_TRY(split_markdown_block(std::move(block), hard_budget, 0))) {
          if (piece.size() > hard_budget) {
            return fail("markdown block exceeds XHTML section size limit");
          }
          // A document is closed either because the next piece would take it over the hard budget
          // or, below, because it has reached the soft one. With 100 and 150, pieces of 80 and 60
          // share a document of 140, while 80 and 90 would make 170 and are parted.
          if (!current.empty() && current.size() + piece.size() > hard_budget) {
            documents.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is cleared before pieces are
            // added again.
            current.clear();
          }
          current += piece;
          if (current.size() >= soft_budget) {
            documents.push_back(std::move(current));
            current.clear();
          }
        }
      }
      if (!current.empty()) documents.push_back(std::move(current));
    }
    // A range that renders to nothing still gets one document, so its title has a place to stand.
    if (documents.empty()) documents.emplace_back(kEmptyBody);
    for (std::size_t i = 0; i < documents.size(); ++i) {
      TextEpubSection section;
      section.xhtml = std::move(documents[i]);
      // Only the first document of a range carries its title, group and level; the parts after it
      // keep the defaults of TextEpubSection.
      if (i == 0) {
        section.title = range.title;
        section.group = range.group;
        section.level = range.level;
      }
      sections.push_back(std::move(section));
    }
    // Checked after each range, so a text that splits into far too many parts fails before the
    // rest is rendered.
    if (sections.size() > kMaxTextDocuments) {
      return fail("markdown source produces too many sections");
    }
  }
  if (sections.empty()) {
    TextEpubSection section;
    section.xhtml = std::string(kEmptyBody);
    sections.push_back(std::move(section));
  }
  return sections;
}

}  // namespace bq::text_epub
