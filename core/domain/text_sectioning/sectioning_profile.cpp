/*
 * Checks user-supplied heading rules, compiles them into whole-line matchers and gives a profile a
 * digest. Compilation runs validation first, so a compiled profile has passed the limits, the id
 * check and the empty-line test. The digest is the SHA-256 of a hand-written JSON text, which
 * makes the exact bytes of that text part of a profile's identity. A heading-pattern setting
 * enters as a profile with the single rule "user".
 */
#include "core/domain/text_sectioning/sectioning_profile.h"

#include <fmt/format.h>

#include <memory>
#include <set>

#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::domain {

// The inline (?i: makes this caseless even though the stock rule is marked case-sensitive. The
// text is compared byte for byte to recognise the stock rule and goes into the digest, so any edit
// changes both.
const std::string_view default_text_heading_pattern =
    "(?i:(?:第\\s*[\\p{Nd}零〇○一二两三四五六七八九十百千万亿IVXLCDM]+\\s*[章回节卷部篇集話巻]|(?:"
    "chapter|part|book|volume|section)\\s*[\\p{Nd}IVXLCDM]+)(?:\\s*[:：.．、)）\\-–—]?\\s*.*)?)";

namespace {

// The group keeps alternatives inside the anchors: "a|b" becomes "^(?:a|b)$", whereas "^a|b$"
// would also accept "ax". The engine's own message travels as the cause, and the outer text names
// the rule.
Result<HeadingRegex> compile_rule(const TextSectioningRule& rule) {
  auto regex = HeadingRegex::compile("^(?:" + rule.pattern + ")$", !rule.case_sensitive);
  if (!regex) {
    Error error(fmt::format("invalid text sectioning rule '{}'", rule.id));
    error.cause = std::make_shared<const Error>(std::move(regex).error());
    return fail(std::move(error));
  }
  return regex;
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test for
    // control characters below; unsigned, they are copied unchanged.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u00{:02x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// These names go into the canonical JSON, so renaming one changes the digest of profiles that use
// it.
std::string_view text_sectioning_rule_kind_name(TextSectioningRuleKind kind) {
  switch (kind) {
    case TextSectioningRuleKind::kChapter:
      return "chapter";
    case TextSectioningRuleKind::kPart:
      return "part";
    case TextSectioningRuleKind::kFrontMatter:
      return "front_matter";
  }
  return "chapter";
}

// Stops at the first failure, in the order schema, rule count, then each rule's id, pattern
// length, syntax and empty match.
Status parse_text_sectioning_profile(const TextSectioningProfile& profile) {
  if (profile.schema_version != 1) {
    return fail(
        fmt::format("unsupported text sectioning profile schema: {}", profile.schema_version));
  }
  if (profile.custom_rules.size() > kMaxCustomRules) {
    return fail("text sectioning profile has too many custom rules");
  }
  // Holds views into the profile's own id strings, which outlive the set.
  std::set<std::string_view> ids;
  for (const TextSectioningRule& rule : profile.custom_rules) {
    // Length and uniqueness are judged on the trimmed id, so " a" and "a " collide, but the stored
    // id keeps its spaces.
    const std::string_view id = trim_unicode_whitespace(rule.id);
    if (id.empty() || id.size() > kMaxRuleIdBytes || !ids.insert(id).second) {
      return fail("text sectioning rule ids must be non-empty and unique");
    }
    if (rule.pattern.size() > kMaxRulePatternBytes || is_blank(rule.pattern)) {
      return fail("text sectioning rule pattern is empty or too long");
    }
    const HeadingRegex matcher = BQ_TRY(compile_rule(rule));
    // Patterns such as "x*" compile but would also take an empty line as a heading.
    if (matcher.matches("")) {
      return fail(fmt::format("text sectioning rule '{}' may not match an empty line", rule.id));
    }
  }
  return {};
}

Result<CompiledTextSectioningProfile> compile_text_sectioning_profile(
    const TextSectioningProfile& profile) {
  BQ_CHECK(parse_text_sectioning_profile(profile));
  CompiledTextSectioningProfile compiled;
  compiled.use_builtin_rules = profile.use_builtin_rules;
  for (const TextSectioningRule& rule : profile.custom_rules) {
    CompiledTextSectioningRule entry{rule.id, BQ_TRY(compile_rule(rule)), false, rule.kind};
    // Id, kind, case flag and pattern must all agree; the stock pattern under another id is an
    // ordinary rule.
    entry.is_default_user_rule =
        rule.id == "user" && rule.kind == TextSectioningRuleKind::kChapter && rule.case_sensitive &&
        rule.pattern == default_text_heading_pattern;
    compiled.rules.push_back(std::move(entry));
  }
  return compiled;
}

// Key order and spacing are fixed by hand and rules keep their list order, so equal profiles give
// equal bytes. Ids and patterns are written untrimmed, and nothing is validated here.
std::string text_sectioning_profile_canonical_json(const TextSectioningProfile& profile) {
  std::string out =
      fmt::format("{{\"schema_version\":{},\"use_builtin_rules\":{},\"custom_rules\":[",
                  profile.schema_version, profile.use_builtin_rules);
  bool first = true;
  for (const TextSectioningRule& rule : profile.custom_rules) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"id\":";
    append_json_string(out, rule.id);
    out += ",\"pattern\":";
    append_json_string(out, rule.pattern);
    out += ",\"kind\":";
    append_json_string(out, text_sectioning_rule_kind_name(rule.kind));
    out += fmt::format(",\"case_sensitive\":{}}}", rule.case_sensitive);
  }
  out += "]}";
  return out;
}

std::string text_sectioning_profile_digest(const TextSectioningProfile& profile) {
  return sha256_hex(std::string_view(text_sectioning_profile_canonical_json(profile)));
}

Result<TextSectioningProfile> text_sectioning_profile_from_heading_pattern(std::string_view value) {
  std::string_view pattern = trim_unicode_whitespace(value);
  // A blank setting thus gives the same profile, and the same digest, as
  // default_text_sectioning_profile().
  if (pattern.empty()) pattern = default_text_heading_pattern;
  TextSectioningProfile profile;
  profile.custom_rules.push_back(
      {"user", std::string(pattern), TextSectioningRuleKind::kChapter, true});
  if (auto parsed = parse_text_sectioning_profile(profile); !parsed) {
    Error refused = std::move(parsed).error();
    // Only the code is replaced; the message and its cause stay those of the validation.
    refused.code = "invalid_heading_pattern";
    return fail(std::move(refused));
  }
  return profile;
}

TextSectioningProfile default_text_sectioning_profile() {
  TextSectioningProfile profile;
  profile.custom_rules.push_back(
      {"user", std::string(default_text_heading_pattern), TextSectioningRuleKind::kChapter, true});
  return profile;
}

}  // namespace bq::domain
