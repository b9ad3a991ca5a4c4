// Heading candidates: lines that may be headings, found by the built-in
// rules (front matter, labelled, numbered) and the profile's custom rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/text_sectioning/heading_regex.h"
#include "core/domain/text_sectioning/sectioning_profile.h"

namespace bq::text_epub {

enum class TextHeadingOrigin : std::uint8_t {
  kLabelled = 0,
  kFrontMatter = 1,
  kCustom = 2,
  kNumbered = 3
};

// Detection fills in everything but score, which it leaves at 0 for selection. The strings are
// owned, so a candidate can outlive the line views it came from.
struct TextHeadingCandidate {
  // Empty when the rule yields no number, as for front matter.
  std::optional<std::uint64_t> number;
  std::string title;
  // "front", "numbered", "label:" plus the lowercased label, or "custom:" plus the rule id.
  std::string source;
  std::size_t line_index = 0;
  // Grapheme clusters before this line, whereas line_index counts lines.
  std::size_t position = 0;
  std::uint16_t base_score = 0;
  // Signed, as selection takes points off as well as adding them.
  std::int16_t score = 0;
  bool decorated = false;
  domain::TextSectioningRuleKind kind = domain::TextSectioningRuleKind::kChapter;
  TextHeadingOrigin origin = TextHeadingOrigin::kLabelled;
};

// The built-in patterns, compiled once per process.
const domain::HeadingRegex& front_matter_heading_pattern();
const domain::HeadingRegex& labelled_heading_pattern();
const domain::HeadingRegex& numbered_heading_pattern();

std::optional<TextHeadingCandidate> detect_heading_candidate(
    std::string_view line, std::size_t line_index, std::size_t position,
    const domain::CompiledTextSectioningProfile& profile);

// Returns the first match in rule order; collapsed is consulted only when decorated is true.
std::optional<TextHeadingCandidate> match_custom_rules(
    std::string_view heading_text, std::string_view collapsed, bool decorated,
    const std::vector<domain::CompiledTextSectioningRule>& rules);

std::vector<TextHeadingCandidate> collect_heading_candidates(
    const std::vector<std::string_view>& lines,
    const domain::CompiledTextSectioningProfile& profile);

}  // namespace bq::text_epub
