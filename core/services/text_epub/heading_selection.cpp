/*
 * Scores heading candidates and returns the accepted ones in line order. select_heading_candidates
 * works in steps that build on each other: it scores each line with its surroundings, adds a bonus
 * for neighbours with consecutive numbers, confirms numbered runs by their spacing and growth, and
 * then applies thresholds. The number groups hold indexes into the candidate vector, so that
 * vector must keep its order until the last step moves the accepted entries out.
 */
#include "core/services/text_epub/heading_selection.h"

#include <algorithm>
#include <map>
#include <string>

#include "core/services/text_epub/heading_line.h"
#include "core/utils/text.h"

namespace bq::text_epub {
namespace {

// Measured in lines, and inclusive, for both the neighbour bonus and the run check.
constexpr std::size_t kSequenceWindow = 200;

std::string_view without_line_feed(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  return line;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Unit u = decode_utf8_at(text, pos);
    out.push_back(u.code_point);
    pos += u.length;
  }
  return out;
}

bool is_quote(char32_t c) {
  switch (c) {
    case 0x22:
    case 0x27:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x300C:
    case 0x300D:
    case 0x300E:
    case 0x300F:
      return true;
    default:
      return false;
  }
}

bool has_quotation_start(std::string_view text) {
  const std::string_view rest = trim_unicode_whitespace_start(text);
  return !rest.empty() && is_quote(decode_utf8_at(rest, 0).code_point);
}

// Grades the share of visible characters that are neither letters nor digits. "No. 1" has 1 in 4,
// which is exactly 0.25 and earns 1; "A-1" has 1 in 3 and gets -1. Blank text gets the lowest
// grade, which also avoids dividing by zero.
int character_mix(std::string_view text) {
  std::size_t n = 0;
  std::size_t m = 0;
  for (char32_t c : decode(text)) {
    if (is_unicode_whitespace(c)) continue;
    ++n;
    if (!is_alphanumeric(c)) ++m;
  }
  if (n == 0) return -2;
  const float r = static_cast<float>(m) / static_cast<float>(n);
  if (r <= 0.25f) return 1;
  if (r <= 0.3f) return 0;
  if (r <= 0.45f) return -1;
  return -2;
}

bool is_closing_mark(char32_t c) {
  switch (c) {
    case 0x22:
    case 0x27:
    case 0x29:
    case 0x5D:
    case 0x2019:
    case 0x201D:
    case 0xFF09:
    case 0x3009:
    case 0x300B:
    case 0x300D:
    case 0x300F:
    case 0x3011:
      return true;
    default:
      return false;
  }
}

// Looks past closing quotes and brackets to the mark that ends the text, so 他走了。」 counts as a
// sentence. An ASCII full stop does not count, so "Chapter 1." is not penalised.
bool ends_sentence(std::string_view text) {
  const std::u32string s = decode(trim_unicode_whitespace(text));
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    if (is_closing_mark(*it)) continue;
    const char32_t c = *it;
    return c == U'!' || c == U'?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0x2026;
  }
  return false;
}

bool has_clause_mark(std::string_view text) {
  return text.find(',') != std::string_view::npos || text.find(';') != std::string_view::npos ||
         text.find("，") != std::string_view::npos || text.find("；") != std::string_view::npos;
}

// Recognises a short speaker part, a colon and then an opening quote, as in 他说："走吧". Only the
// first colon is considered, so "Chapter 1: Home" fails because no quote follows it.
bool is_dialogue_line(std::string_view text) {
  const std::string_view s = trim_unicode_whitespace(text);
  std::size_t colon = std::string_view::npos;
  std::size_t colon_length = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Unit u = decode_utf8_at(s, pos);
    if (u.code_point == U':' || u.code_point == 0xFF1A) {
      colon = pos;
      colon_length = u.length;
      break;
    }
    pos += u.length;
  }
  if (colon == std::string_view::npos) return false;
  const std::string_view left = trim_unicode_whitespace(s.substr(0, colon));
  const std::string_view right = trim_unicode_whitespace_start(s.substr(colon + colon_length));
  if (left.empty() || grapheme_count(left) > 24) return false;
  const std::u32string l = decode(left);
  for (char32_t c : l) {
    if (std::u32string_view(U"!,;?！，；？。").find(c) != std::u32string_view::npos) return false;
  }
  if (!has_quotation_start(right)) return false;
  // A speech verb just before the colon settles the matter; otherwise the left part must consist
  // of letters, digits and spaces only. l is not empty here, since an empty left part has already
  // returned.
  if (std::u32string_view(U"低叫叹喃喊嘀想笑答说道问高").find(l.back()) !=
      std::u32string_view::npos) {
    return true;
  }
  return std::all_of(l.begin(), l.end(),
                     [](char32_t c) { return is_alphanumeric(c) || is_unicode_whitespace(c); });
}

bool is_noise_line(std::string_view text) {
  const std::string_view s = trim_unicode_whitespace(text);
  if (s.empty() || looks_like_url(s)) return true;
  if (s.starts_with("```") || s.starts_with("~~~") || s.starts_with("![") ||
      s.starts_with("<http")) {
    return true;
  }
  if (s.starts_with("[") && s.find("](") != std::string_view::npos) return true;
  const std::u32string chars = decode(s);
  // front() is valid because blank text returned at the top.
  const char32_t first = chars.front();
  if ((first == U'*' || first == U'+' || first == U'-' || first == 0x2022 || first == 0x00B7) &&
      chars.size() > 1 && is_unicode_whitespace(chars[1])) {
    return true;
  }
  std::size_t visible = 0;
  char32_t only = 0;
  bool same = true;
  for (char32_t c : chars) {
    if (is_unicode_whitespace(c)) continue;
    if (visible == 0) only = c;
    if (c != only) same = false;
    ++visible;
  }
  // Catches rules drawn with one repeated mark, such as "====". Fewer than four marks do not
  // count, and neither does a repeated letter.
  return visible >= 4 && same && !is_alphanumeric(only);
}

bool labelled_title_quoted(std::string_view text) {
  auto m = labelled_heading_pattern().search(trim_unicode_whitespace(text));
  if (!m) return false;
  const auto title = m->group("title");
  return title && has_quotation_start(trim_unicode_whitespace(*title));
}

// Needs a line_index inside lines, which the caller checks. Also stores whether the heading was
// decorated, which the final selection reads. As an example, "Chapter 1" between two blank lines
// with a base score of 2 gains 1 for each blank line, 1 for its length and 1 for its character
// mix, giving 6.
int score_candidate(TextHeadingCandidate& c, const std::vector<std::string_view>& lines) {
  const std::string_view line = without_line_feed(lines[c.line_index]);
  auto heading = normalize_heading_line(line);
  // A refused line scores 0. The later steps add at most 3, which stays below both thresholds, so
  // it cannot be accepted.
  if (!heading) return 0;
  const std::string_view t = heading->normalized;
  c.decorated = heading->decorated;
  int s = c.base_score;
  const bool blank_before = c.line_index > 0 && is_blank(lines[c.line_index - 1]);
  if (blank_before) ++s;
  if (c.line_index + 1 < lines.size() && is_blank(lines[c.line_index + 1])) ++s;
  const std::size_t graphemes = grapheme_count(t);
  // Lengths from 81 to 120 clusters neither gain nor lose.
  if (graphemes < 81) ++s;
  if (graphemes > 120) --s;
  s += character_mix(t);
  if (heading->decorated) ++s;
  // A blank line before the heading softens the penalty for ending like a sentence.
  if (ends_sentence(t)) s -= blank_before ? 2 : 3;
  if (has_clause_mark(t)) --s;
  if (has_quotation_start(t)) s -= 2;
  // Stripping can remove the quote that opened the line, so the undecorated text alone would not
  // show it; the collapsed form still does.
  if (heading->decorated && has_quotation_start(heading->collapsed)) s -= 4;
  if (labelled_title_quoted(t)) s -= 5;
  if (c.origin != TextHeadingOrigin::kLabelled && is_dialogue_line(t)) s -= 2;
  if (is_noise_line(t)) s -= 2;
  return s;
}

std::int16_t clamp16(int v) {
  return static_cast<std::int16_t>(std::clamp(v, INT16_MIN, INT16_MAX));
}

// Subtracts the smaller from the larger, since unsigned subtraction the other way would wrap.
std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// Candidate indexes with a number, grouped by source and sorted by line.
std::map<std::string, std::vector<std::size_t>> numbered_groups(
    const std::vector<TextHeadingCandidate>& candidates, bool numbered_origin_only) {
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const TextHeadingCandidate& c = candidates[i];
    if (!c.number) continue;
    if (numbered_origin_only && c.origin != TextHeadingOrigin::kNumbered) continue;
    groups[c.source].push_back(i);
  }
  for (auto& [source, members] : groups) {
    // Candidates on the same line keep their input order.
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return candidates[a].line_index < candidates[b].line_index;
    });
  }
  return groups;
}

}  // namespace

std::vector<TextHeadingCandidate> select_heading_candidates(
    std::vector<TextHeadingCandidate> candidates, const std::vector<std::string_view>& lines) {
  for (TextHeadingCandidate& c : candidates) {
    // An index past the end of lines gets 0 and, like a refused line, can no longer reach a
    // threshold.
    c.score = c.line_index < lines.size() ? clamp16(score_candidate(c, lines)) : 0;
  }

  for (const auto& [source, members] : numbered_groups(candidates, false)) {
    std::vector<int> bonus(members.size(), 0);
    for (std::size_t k = 0; k < members.size(); ++k) {
      const TextHeadingCandidate& c = candidates[members[k]];
      const std::uint64_t n = *c.number;
      if (k > 0) {
        const TextHeadingCandidate& p = candidates[members[k - 1]];
        // Looks for the previous number, and at 0 for another 0, because n - 1 would wrap. With 4,
        // 5, 6 on nearby lines, 5 gains 2 and its neighbours 1 each.
        if (distance(p.line_index, c.line_index) <= kSequenceWindow &&
            *p.number == (n == 0 ? 0 : n - 1)) {
          ++bonus[k];
        }
      }
      if (k + 1 < members.size()) {
        const TextHeadingCandidate& q = candidates[members[k + 1]];
        if (distance(q.line_index, c.line_index) <= kSequenceWindow &&
            *q.number == (n == UINT64_MAX ? n : n + 1)) {
          ++bonus[k];
        }
      }
    }
    for (std::size_t k = 0; k < members.size(); ++k) {
      candidates[members[k]].score = clamp16(candidates[members[k]].score + bonus[k]);
    }
  }

  std::vector<bool> confirmed(candidates.size(), false);
  for (const auto& [source, members] : numbered_groups(candidates, true)) {
    for (std::size_t k = 0; k < members.size(); ++k) {
      const std::size_t line = candidates[members[k]].line_index;
      const std::size_t low = line >= kSequenceWindow ? line - kSequenceWindow : 0;
      const std::size_t high =
          line > SIZE_MAX - kSequenceWindow ? SIZE_MAX : line + kSequenceWindow;
      const auto begin = std::partition_point(members.begin(), members.end(), [&](std::size_t i) {
        return candidates[i].line_index < low;
      });
      const auto end = std::partition_point(members.begin(), members.end(), [&](std::size_t i) {
        return candidates[i].line_index <= high;
      });
      const std::size_t size = static_cast<std::size_t>(end - begin);
      // Three members give two gaps, the fewest that can hold the two exact steps required below.
      if (size < 3) continue;
      const std::size_t gaps_count = size - 1;
      std::vector<std::size_t> gaps;
      std::size_t rising = 0;
      std::size_t exact = 0;
      for (auto it = begin; it + 1 != end; ++it) {
        const TextHeadingCandidate& a = candidates[*it];
        const TextHeadingCandidate& b = candidates[*(it + 1)];
        // Positions that do not increase count as a gap of 0, which avoids wrapping and pulls the
        // median down.
        gaps.push_back(b.position > a.position ? b.position - a.position : 0);
        if (*b.number > *a.number && *b.number - *a.number <= 10) ++rising;
        if (*a.number != UINT64_MAX && *b.number == *a.number + 1) ++exact;
      }
      std::sort(gaps.begin(), gaps.end());
      // Takes the middle gap, or the upper of the two middle ones when their number is even.
      // Closely packed numbers, as in a list, fail here.
      if (gaps[gaps_count / 2] < 512) continue;
      // At least 70 percent of the steps must rise by 1 to 10, and two must rise by exactly 1. The
      // numbers 1, 2, 3, 5 pass with 3 of 3 rising; 1, 2, 3, 3 fail, since 200 is below 210.
      if (rising * 100 >= gaps_count * 70 && exact >= 2) confirmed[members[k]] = true;
    }
  }

  std::vector<TextHeadingCandidate> accepted;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    TextHeadingCandidate& c = candidates[i];
    bool keep = false;
    // A confirmed candidate needs 4 before its extra point. One of numbered origin that was not
    // confirmed is dropped whatever its score.
    if (confirmed[i]) {
      c.score = clamp16(c.score + 1);
      keep = c.score >= 5;
    } else if (c.origin != TextHeadingOrigin::kNumbered) {
      keep = c.score >= 4;
    }
    // Custom matches need further evidence besides the score: decoration, a blank line next to
    // them, or a number.
    if (keep && c.origin == TextHeadingOrigin::kCustom) {
      const bool blank_before = c.line_index > 0 && c.line_index < lines.size() + 1 &&
                                c.line_index - 1 < lines.size() &&
                                is_blank(lines[c.line_index - 1]);
      const bool blank_after = c.line_index + 1 < lines.size() && is_blank(lines[c.line_index + 1]);
      keep = c.decorated || blank_before || blank_after || c.number.has_value();
    }
    // Moving is fine at this point because no later step reads this entry of candidates again.
    if (keep) accepted.push_back(std::move(c));
  }
  // Several accepted candidates on one line are all returned, in their input order.
  std::stable_sort(accepted.begin(), accepted.end(),
                   [](const auto& a, const auto& b) { return a.line_index < b.line_index; });
  return accepted;
}

}  // namespace bq::text_epub
