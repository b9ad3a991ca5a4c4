/*
 * Turns plain text into titled XHTML documents that respect a soft and a hard byte budget.
 * section_plain_text splits the text into lines, picks headings, slices the text between them into
 * a plan of views, then renders the planned sections one by one. Rendering either wraps a
 * section's content as one preformatted run or builds paragraph fragments and packs them; both
 * rely on split_text_for_xhtml to cut what is too large. Sizes are counted after XML escaping, and
 * errors pass up through Status and Result.
 */
#include "core/services/text_epub/plain_text_sections.h"

#include <optional>

#include "core/services/text_epub/heading_candidates.h"
#include "core/services/text_epub/heading_line.h"
#include "core/services/text_epub/heading_selection.h"
#include "core/utils/text.h"

namespace bq::text_epub {
namespace {

constexpr std::string_view kDivOpen = "<div class=\"plain-text\">";
constexpr std::string_view kDivClose = "</div>";
// Length of kDivOpen plus kDivClose, 24 + 6 bytes. The budget arithmetic relies on it, so it has
// to change with those strings.
constexpr std::size_t kDivWrapper = 30;

// The content views the caller's text, so that text must outlive the plan. Title and kind are set
// together or not at all; rendering dereferences kind on the strength of title alone.
struct PlannedSection {
  std::optional<std::string> title;
  std::optional<std::string> group;
  std::string_view content;
  std::optional<domain::TextSectioningRuleKind> kind;
};

std::string div(std::string_view text) {
  std::string out(kDivOpen);
  out += escape_xml_text(text);
  out += kDivClose;
  return out;
}

std::string_view without_line_feed(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// The content's lines as alternating text and separator blocks.
std::vector<std::pair<std::string_view, bool>> paragraph_blocks(std::string_view content) {
  std::vector<std::pair<std::string_view, bool>> blocks;  // (block, is separator)
  bool fence_open = false;
  char fence_char = 0;
  std::size_t fence_run = 0;
  std::size_t block_start = 0;
  bool have_block = false;
  bool block_separator = false;
  std::size_t pos = 0;
  for (std::string_view line : split_lines(content)) {
    const std::string_view s = trim_unicode_whitespace_start(line);
    if (!s.empty() && (s[0] == '`' || s[0] == '~')) {
      const char c = s[0];
      std::size_t run = 0;
      while (run < s.size() && s[run] == c) ++run;
      if (run >= 3) {
        // A fence closes only on the same character, a run at least as long as the opening one,
        // and nothing but blanks after it. One that never closes runs to the end of the content.
        if (!fence_open) {
          fence_open = true;
          fence_char = c;
          fence_run = run;
        } else if (c == fence_char && run >= fence_run && is_blank(s.substr(run))) {
          fence_open = false;
        }
      }
    }
    // Blank lines inside a fence count as text, which keeps the whole fence in one block.
    const bool separator = !fence_open && is_blank(line);
    if (have_block && separator != block_separator) {
      blocks.emplace_back(content.substr(block_start, pos - block_start), block_separator);
      block_start = pos;
    }
    have_block = true;
    block_separator = separator;
    // Lines keep their line feeds, so the summed sizes are exact offsets into content.
    pos += line.size();
  }
  if (have_block)
    blocks.emplace_back(content.substr(block_start, pos - block_start), block_separator);
  return blocks;
}

Status render_one_block(const PlannedSection& section, std::string_view heading, std::size_t soft,
                        std::size_t hard, std::vector<std::string>& documents) {
  // The heading's bytes are charged to the first piece, the only one it is put in front of.
  const auto pieces = BQ_TRY(split_text_for_xhtml(section.content, heading.size(), soft, hard));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string document = i == 0 ? std::string(heading) : std::string();
    document += div(pieces[i]);
    documents.push_back(std::move(document));
  }
  return {};
}

Status render_paragraphs(const PlannedSection& section, std::string_view heading, std::size_t soft,
                         std::size_t hard, std::vector<std::string>& documents) {
  const auto blocks = paragraph_blocks(section.content);
  std::vector<std::string> fragments;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string_view block = blocks[i].first;
    // A single empty line between two prose lines is dropped because the p elements already part
    // them. Longer gaps, and gaps at either end or beside other blocks, stay as divs so their
    // spacing survives.
    if (block == "\n" && i > 0 && i + 1 < blocks.size() &&
        is_prose_line(without_line_feed(blocks[i - 1].first)) &&
        is_prose_line(without_line_feed(blocks[i + 1].first))) {
      continue;
    }
    std::string fragment;
    if (is_prose_line(without_line_feed(block))) {
      fragment = "<p>" + escape_xml_text(without_line_feed(block)) + "</p>";
    } else {
      fragment = div(block);
    }
    // Too large even for a document of its own, so it is cut again from the raw block. The pieces
    // become divs, also where the block would have been a paragraph.
    if (fragment.size() > hard) {
      for (std::string_view piece : BQ_TRY(split_text_for_xhtml(block, 0, soft, hard))) {
        fragments.push_back(div(piece));
      }
    } else {
      fragments.push_back(std::move(fragment));
    }
  }
  std::string current(heading);
  bool finished_any = false;
  for (std::string& f : fragments) {
    // The current document is closed once it has reached the soft size, or when the next fragment
    // would push it past the hard one. A heading can therefore end up as a document by itself.
    if (!current.empty() && (current.size() >= soft || current.size() + f.size() > hard)) {
      documents.push_back(std::move(current));
      current.clear();
      finished_any = true;
    }
    current += f;
  }
  // Content without blocks or heading still yields one document, an empty one.
  if (!current.empty() || !finished_any) documents.push_back(std::move(current));
  return {};
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

Result<std::vector<std::string_view>> split_text_for_xhtml(std::string_view text,
                                                           std::size_t overhead,
                                                           std::size_t soft_budget,
                                                           std::size_t hard_budget) {
  std::vector<std::string_view> pieces;
  if (text.empty()) {
    pieces.emplace_back();
    return pieces;
  }
  std::size_t allowance = 0;
  std::size_t target = 0;
  auto limits = [&](bool first) -> Status {
    const std::size_t wrapper = (first ? overhead : 0) + kDivWrapper;
    // Comparing first keeps the unsigned subtraction from wrapping. Six bytes is the room an
    // escaped quote, &quot;, needs.
    if (hard_budget < wrapper || hard_budget - wrapper < 6) {
      return fail("text section metadata exceeds XHTML size limit");
    }
    allowance = hard_budget - wrapper;
    // With a soft budget of 36 and no overhead the target is 36 - 30 = 6 bytes. A soft budget that
    // the wrapper uses up gives 1, so every line feed ends a piece.
    target = soft_budget > wrapper ? std::min(soft_budget - wrapper, allowance) : 1;
    return {};
  };
  BQ_CHECK(limits(true));
  std::size_t piece_start = 0;
  std::size_t length = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Unit u = decode_utf8_at(text, pos);
    // Malformed input is charged as the three-byte replacement character, while pos still advances
    // by the bytes it takes up in the source.
    const std::size_t escaped =
        escaped_xml_length(u.valid ? u.code_point : kReplacementChar, u.valid ? u.length : 3);
    // The hard limit cuts in front of the scalar that would overflow, even in mid-line, but never
    // inside a scalar. That scalar then opens the next piece, which has no overhead to carry.
    if (length + escaped > allowance) {
      if (pos == piece_start) return fail("text scalar cannot fit within XHTML section size limit");
      pieces.push_back(text.substr(piece_start, pos - piece_start));
      piece_start = pos;
      BQ_CHECK(limits(false));
      length = escaped;
      if (length > allowance) return fail("text scalar cannot fit within XHTML section size limit");
    } else {
      length += escaped;
    }
    pos += u.length;
    // The soft limit cuts only after a line feed, so a piece may run past the target until its
    // line ends.
    if (u.code_point == U'\n' && length >= target) {
      pieces.push_back(text.substr(piece_start, pos - piece_start));
      piece_start = pos;
      length = 0;
      BQ_CHECK(limits(false));
    }
  }
  if (piece_start < text.size()) pieces.push_back(text.substr(piece_start));
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

Result<std::vector<TextEpubSection>> section_plain_text(
    std::string_view text, const domain::TextSectioningProfile& profile, std::size_t soft_budget,
    std::size_t hard_budget, bool paragraph_layout) {
  const domain::CompiledTextSectioningProfile compiled =
      BQ_TRY(domain::compile_text_sectioning_profile(profile));
  const std::vector<std::string_view> lines = split_lines(text);
  const std::vector<TextHeadingCandidate> accepted =
      select_heading_candidates(collect_heading_candidates(lines, compiled), lines);

  // Line offsets for slicing section content out of the text.
  std::vector<std::size_t> offsets(lines.size() + 1, 0);
  // The extra last entry equals text.size(), so the offset after the final line is valid too.
  for (std::size_t i = 0; i < lines.size(); ++i) offsets[i + 1] = offsets[i] + lines[i].size();

  // A heading starts a section only if a nonblank line follows it before the next accepted
  // heading. Otherwise its line stays in the content of the section before it, or in the untitled
  // opening one.
  std::vector<std::size_t> boundaries;  // indexes into `accepted`
  for (std::size_t k = 0; k < accepted.size(); ++k) {
    const std::size_t stop = k + 1 < accepted.size() ? accepted[k + 1].line_index : lines.size();
    for (std::size_t line = accepted[k].line_index + 1; line < stop; ++line) {
      if (!is_blank(lines[line])) {
        boundaries.push_back(k);
        break;
      }
    }
  }
  // Taken from all accepted headings, so a part directly followed by a chapter still names that
  // chapter's group though it gets no section.
  std::vector<std::size_t> parts;
  for (std::size_t k = 0; k < accepted.size(); ++k) {
    if (accepted[k].kind == domain::TextSectioningRuleKind::kPart) parts.push_back(k);
  }
  const bool has_parts = !parts.empty();

  std::vector<PlannedSection> plan;
  if (boundaries.empty()) {
    plan.push_back({std::nullopt, std::nullopt, text, std::nullopt});
  } else {
    const std::size_t first_line = accepted[boundaries.front()].line_index;
    // Whatever precedes the first section becomes an untitled one, even if it is just a blank
    // line.
    if (first_line != 0) {
      plan.push_back(
          {std::nullopt, std::nullopt, text.substr(0, offsets[first_line]), std::nullopt});
    }
    for (std::size_t b = 0; b < boundaries.size(); ++b) {
      const TextHeadingCandidate& c = accepted[boundaries[b]];
      const std::size_t begin = offsets[c.line_index + 1];
      const std::size_t end =
          b + 1 < boundaries.size() ? offsets[accepted[boundaries[b + 1]].line_index] : text.size();
      PlannedSection section{c.title, std::nullopt, text.substr(begin, end - begin), c.kind};
      if (c.kind == domain::TextSectioningRuleKind::kChapter) {
        for (std::size_t p : parts) {
          // Parts are in ascending order, so the last match, the nearest part above the chapter,
          // wins.
          if (accepted[p].line_index < c.line_index) section.group = accepted[p].title;
        }
      }
      plan.push_back(std::move(section));
    }
  }

  std::vector<TextEpubSection> sections;
  for (const PlannedSection& section : plan) {
    std::string heading;
    if (section.title) {
      // Chapters drop to h3 as soon as the text has a part anywhere, including chapters that come
      // before the first part.
      const bool h2 = section.kind != domain::TextSectioningRuleKind::kChapter ||
                      (!section.group && !has_parts);
      const char* tag = h2 ? "h2" : "h3";
      heading = std::string("<") + tag + ">" + escape_xml_text(*section.title) + "</" + tag + ">\n";
    }
    std::vector<std::string> documents;
    if (paragraph_layout) {
      BQ_CHECK(render_paragraphs(section, heading, soft_budget, hard_budget, documents));
    } else {
      BQ_CHECK(render_one_block(section, heading, soft_budget, hard_budget, documents));
    }
    for (std::size_t i = 0; i < documents.size(); ++i) {
      TextEpubSection out;
      out.xhtml = std::move(documents[i]);
      // Continuation documents keep the default title, group and level, so a section is named once
      // however often it is cut.
      if (i == 0 && section.title) {
        out.title = section.title;
        out.group = section.group;
        out.level = static_cast<std::uint8_t>(*section.kind);
      }
      sections.push_back(std::move(out));
    }
    // Checked after each section is rendered, so one section can overshoot the limit before the
    // failure is returned.
    if (sections.size() > kMaxTextDocuments) return fail("text source produces too many sections");
  }
  return sections;
}

}  // namespace bq::text_epub
