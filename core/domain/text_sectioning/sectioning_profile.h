// How plain text and Markdown are cut into chapters: the profile record, its
// validation, compilation and digest, and the profile of the heading-pattern
// setting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/text_sectioning/heading_regex.h"
#include "core/utils/error.h"

namespace bq::domain {

// The canonical JSON carries the kind's name, not its number.
enum class TextSectioningRuleKind : std::uint8_t { kChapter = 0, kPart = 1, kFrontMatter = 2 };

std::string_view text_sectioning_rule_kind_name(TextSectioningRuleKind kind);

// The pattern needs no anchors of its own, since compilation makes it match a whole line. With
// `case_sensitive` false the whole pattern is caseless.
struct TextSectioningRule {
  std::string id;
  std::string pattern;
  TextSectioningRuleKind kind = TextSectioningRuleKind::kChapter;
  bool case_sensitive = true;
};

// Validation accepts schema version 1 only. A profile built with no arguments has no custom rules,
// unlike default_text_sectioning_profile(), which holds the stock one.
struct TextSectioningProfile {
  std::uint32_t schema_version = 1;
  bool use_builtin_rules = true;
  std::vector<TextSectioningRule> custom_rules;
};

// The matcher is already anchored, and `id` is the rule's id as given, untrimmed.
struct CompiledTextSectioningRule {
  std::string id;
  HeadingRegex matcher;
  bool is_default_user_rule = false;
  TextSectioningRuleKind kind = TextSectioningRuleKind::kChapter;
};

struct CompiledTextSectioningProfile {
  std::vector<CompiledTextSectioningRule> rules;
  bool use_builtin_rules = true;
};

// The limits are inclusive: 32 rules pass and 33 fail. Sizes count UTF-8 bytes, so an id of
// three-byte Chinese characters may hold 21 of them.
inline constexpr std::size_t kMaxCustomRules = 32;
inline constexpr std::size_t kMaxRuleIdBytes = 64;
inline constexpr std::size_t kMaxRulePatternBytes = 1024;

extern const std::string_view default_text_heading_pattern;

Status parse_text_sectioning_profile(const TextSectioningProfile& profile);
// Validates first, so callers need no separate parse call.
Result<CompiledTextSectioningProfile> compile_text_sectioning_profile(
    const TextSectioningProfile& profile);
std::string text_sectioning_profile_canonical_json(const TextSectioningProfile& profile);
std::string text_sectioning_profile_digest(const TextSectioningProfile& profile);
Result<TextSectioningProfile> text_sectioning_profile_from_heading_pattern(std::string_view value);
TextSectioningProfile default_text_sectioning_profile();

}  // namespace bq::domain
