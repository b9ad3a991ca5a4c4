/*
 * Turns lines of plain text into heading candidates and records where each one sits.
 * collect_heading_candidates hands each line to detect_heading_candidate, which normalizes it,
 * tries the rule groups in a set order and keeps the first hit. The base score depends on which
 * group hit: 4 for a label, 3 for front matter, 2 for a custom rule, 1 for a bare number. The
 * final score stays 0 here and is left to selection.
 */
#include "core/services/text_epub/heading_candidates.h"

#include <cstdlib>

#include "core/services/text_epub/heading_line.h"
#include "core/utils/text.h"

namespace bq::text_epub {
namespace {

// Matches whole lines only: a listed word, alone or with a colon or dash and up to 40 characters
// free of sentence-ending marks. "Preface: About this edition" fits; "Preface. It was a dark
// night!" fails because a full stop is no separator.
constexpr std::string_view kFrontMatterPattern =
    "(?i)^(?:序|序章|序言|前言|楔子|引子|正文|尾声|后记|后序|跋|番外|附录|prologue|epilogue|"
    "preface|foreword|afterword|appendix|introduction)(?:\\s*[:：\\-–—]\\s*[^。！？!?]{1,40})?$";

// The x flag makes the newlines and padding in the pattern insignificant. Group names must differ
// between the four alternatives, hence number1 to number4, and builtin_candidate looks for the one
// that took part. "Part Two" fails because T is not in the numeral set.
constexpr std::string_view kLabelledPattern =
    "(?ix)^(?:\n"
    "                "
    "(?:正文\\s*)?第\\s*(?P<number1>[\\p{Nd}零〇○一二两三四五六七八九十百千万亿IVXLCDMivxlcdm]+)"
    "\\s*(?P<label1>章|回|节|卷|部|篇|集|話|巻)\n"
    "                |\n"
    "                (?:正文\\s*)?(?P<label2>章|回|节|卷|部|篇|集|話|巻)\\s*(?P<number2>[\\p{Nd}"
    "零〇○一二两三四五六七八九十百千万亿IVXLCDMivxlcdm]+)\n"
    "                |\n"
    "                제\\s*(?P<number3>[\\p{Nd}零〇○一二两三四五六七八九十百千万亿IVXLCDMivxlcdm]+)"
    "\\s*(?P<label3>장|화|권)\n"
    "                |\n"
    "                "
    "(?P<label4>chapter|part|book|volume|section|chapitre|kapitel|capítulo|capitulo|"
    "capitolo|hoofdstuk|rozdział|rozdzial|глава|розділ|chương|chuong|bab|bölüm|bolum|الفصل|פרק|"
    "अध्याय|บทที่)\\s*(?P<number4>[\\p{Nd}零〇○一二两三四五六七八九十百千万亿IVXLCDMivxlcdm]+)\n"
    "            )\\s*[:：.．、)）\\-–—]?\\s*(?P<title>.*)$";

// The title part must be free of sentence-ending marks, which keeps numbered prose out: "1、开始"
// matches, "1. 他走了。" does not.
constexpr std::string_view kNumberedPattern =
    "^(?P<number>[\\p{Nd}零〇○一二两三四五六七八九十百千万亿IVXLCDMivxlcdm]+)\\s*[、,.)）．.:：\\-]"
    "\\s*(?P<title>[^。！？!?]{1,72})$";

const domain::HeadingRegex& builtin(std::string_view pattern) {
  auto compiled = domain::HeadingRegex::compile(pattern, false);
  // The built-in patterns are constants; failing to compile one is a build fault.
  if (!compiled) std::abort();
  // Not freed, so the references handed out stay valid until the process ends, static destruction
  // included.
  return *new domain::HeadingRegex(std::move(*compiled));
}

// Expects a label already in ASCII lowercase; "Book" would miss and be treated as a chapter.
bool is_part_label(std::string_view label) {
  return label == "卷" || label == "部" || label == "篇" || label == "巻" || label == "권" ||
         label == "part" || label == "book" || label == "volume";
}

std::optional<TextHeadingCandidate> builtin_candidate(std::string_view heading,
                                                      std::string_view trimmed_line) {
  // 正文 alone is front matter, but "正文 第一章" has no separator after 正文, so it fails here and goes on
  // to the labelled pattern.
  if (front_matter_heading_pattern().matches(heading)) {
    TextHeadingCandidate c;
    c.title = std::string(trimmed_line);
    c.source = "front";
    c.base_score = 3;
    c.kind = domain::TextSectioningRuleKind::kFrontMatter;
    c.origin = TextHeadingOrigin::kFrontMatter;
    return c;
  }
  if (auto m = labelled_heading_pattern().search(heading)) {
    TextHeadingCandidate c;
    for (const char* name : {"number1", "number2", "number3", "number4"}) {
      if (auto number = m->group(name)) {
        c.number = parse_heading_number(*number);
        break;
      }
    }
    std::string label;
    for (const char* name : {"label1", "label2", "label3", "label4"}) {
      if (auto text = m->group(name)) {
        label = ascii_lower(*text);
        break;
      }
    }
    c.kind = is_part_label(label) ? domain::TextSectioningRuleKind::kPart
                                  : domain::TextSectioningRuleKind::kChapter;
    c.source = "label:" + label;
    // Taken from the source line rather than the normalized text, so "**Chapter 3**" keeps its
    // asterisks.
    c.title = std::string(trimmed_line);
    c.base_score = 4;
    c.origin = TextHeadingOrigin::kLabelled;
    return c;
  }
  return std::nullopt;
}

}  // namespace

const domain::HeadingRegex& front_matter_heading_pattern() {
  static const domain::HeadingRegex& regex = builtin(kFrontMatterPattern);
  return regex;
}

const domain::HeadingRegex& labelled_heading_pattern() {
  static const domain::HeadingRegex& regex = builtin(kLabelledPattern);
  return regex;
}

const domain::HeadingRegex& numbered_heading_pattern() {
  static const domain::HeadingRegex& regex = builtin(kNumberedPattern);
  return regex;
}

std::optional<TextHeadingCandidate> match_custom_rules(
    std::string_view heading_text, std::string_view collapsed, bool decorated,
    const std::vector<domain::CompiledTextSectioningRule>& rules) {
  for (const domain::CompiledTextSectioningRule& rule : rules) {
    auto m = rule.matcher.search(heading_text);
    // The collapsed form is tried rule by rule, so an earlier rule that matches only there still
    // beats a later one that matches the plain text.
    if (!m && decorated) m = rule.matcher.search(collapsed);
    if (!m) continue;
    TextHeadingCandidate c;
    const auto title = m->group("title");
    const std::string_view trimmed_title = title ? trim_unicode_whitespace(*title) : "";
    // A missing or blank title group falls back to the whole heading text.
    c.title = std::string(trimmed_title.empty() ? heading_text : trimmed_title);
    if (auto number = m->group("number")) c.number = parse_heading_number(*number);
    c.source = "custom:" + rule.id;
    c.base_score = 2;
    c.kind = rule.kind;
    c.origin = TextHeadingOrigin::kCustom;
    return c;
  }
  return std::nullopt;
}

std::optional<TextHeadingCandidate> detect_heading_candidate(
    std::string_view line, std::size_t line_index, std::size_t position,
    const domain::CompiledTextSectioningProfile& profile) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  auto heading = normalize_heading_line(line);
  if (!heading) return std::nullopt;
  const std::string_view t = heading->normalized;
  const std::string_view trimmed = trim_unicode_whitespace(line);
  std::optional<TextHeadingCandidate> found;
  if (!profile.use_builtin_rules) {
    found = match_custom_rules(t, heading->collapsed, heading->decorated, profile.rules);
  } else {
    // A single rule other than the default user rule moves the whole custom list ahead of the
    // built-in rules. Otherwise custom rules come last, and "Chapter 7" is reported as
    // label:chapter with base score 4 instead of a custom hit with 2.
    bool custom_first = false;
    for (const domain::CompiledTextSectioningRule& rule : profile.rules) {
      if (!rule.is_default_user_rule) custom_first = true;
    }
    if (custom_first)
      found = match_custom_rules(t, heading->collapsed, heading->decorated, profile.rules);
    if (!found) found = builtin_candidate(t, trimmed);
    if (!found) {
      if (auto m = numbered_heading_pattern().search(t)) {
        const auto title = m->group("title");
        // A blank title ends detection at once, so the custom pass below is not reached for such a
        // line.
        if (!title || trim_unicode_whitespace(*title).empty()) return std::nullopt;
        TextHeadingCandidate c;
        if (auto number = m->group("number")) c.number = parse_heading_number(*number);
        c.title = std::string(trimmed);
        c.source = "numbered";
        c.base_score = 1;
        c.kind = domain::TextSectioningRuleKind::kChapter;
        c.origin = TextHeadingOrigin::kNumbered;
        found = std::move(c);
      }
    }
    if (!found)
      found = match_custom_rules(t, heading->collapsed, heading->decorated, profile.rules);
  }
  if (!found) return std::nullopt;
  found->decorated = heading->decorated;
  found->score = 0;
  found->line_index = line_index;
  found->position = position;
  return found;
}

std::vector<TextHeadingCandidate> collect_heading_candidates(
    const std::vector<std::string_view>& lines,
    const domain::CompiledTextSectioningProfile& profile) {
  std::vector<TextHeadingCandidate> candidates;
  std::size_t position = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto c = detect_heading_candidate(lines[i], i, position, profile)) {
      candidates.push_back(std::move(*c));
    }
    // Counted in grapheme clusters, not bytes, and added after the line took its own position:
    // lines of 2 and 1 clusters start at 0 and 2. The sum sticks at SIZE_MAX instead of wrapping,
    // so positions never decrease.
    const std::size_t clusters = grapheme_count(lines[i]);
    position = position > SIZE_MAX - clusters ? SIZE_MAX : position + clusters;
  }
  return candidates;
}

}  // namespace bq::text_epub
