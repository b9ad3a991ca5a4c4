/*
 * Exercises profiles through validation, compilation, canonical JSON and digest, mostly with small
 * rules made by two helpers. Refusals are checked by their exact text, so rewording an error
 * message means updating the table here. The default pattern and the JSON layout are pinned as
 * well, because stored digests would shift with them.
 */
#include "core/domain/text_sectioning/sectioning_profile.h"

#include <gtest/gtest.h>

#include <string>

namespace bq::domain {
namespace {

// Schema version and built-in flag keep their defaults, so only the rules under test can cause a
// refusal.
TextSectioningProfile with_rules(std::vector<TextSectioningRule> rules) {
  TextSectioningProfile profile;
  profile.custom_rules = std::move(rules);
  return profile;
}

TextSectioningRule rule(std::string id, std::string pattern, bool case_sensitive = true) {
  return {std::move(id), std::move(pattern), TextSectioningRuleKind::kChapter, case_sensitive};
}

// Success becomes the empty string, which lets the table below write "" for an accepted profile.
std::string error_text(const Status& status) { return status ? "" : status.error().display(); }

TEST(SectioningProfile, DefaultPatternIsTheStockConstant) {
  // The size is in bytes, so each Chinese character counts three; it catches an accidental edit of
  // the pattern.
  EXPECT_EQ(default_text_heading_pattern.size(), 212u);
  const auto compiled = compile_text_sectioning_profile(default_text_sectioning_profile());
  ASSERT_TRUE(compiled.has_value());
  ASSERT_EQ(compiled->rules.size(), 1u);
  EXPECT_TRUE(compiled->rules[0].is_default_user_rule);
  // The digits class takes the two numerals between the first character and the chapter sign, and
  // the optional tail takes the title.
  EXPECT_TRUE(compiled->rules[0].matcher.matches("第十二章 重逢"));
  EXPECT_TRUE(compiled->rules[0].matcher.matches("CHAPTER 4: Storm"));
  // The words "chapter 4" do occur, but the leading anchor refuses text before them.
  EXPECT_FALSE(compiled->rules[0].matcher.matches("The chapter 4 begins"));
}

// Each limit is tried at its last accepted and first refused value: 32 and 33 rules, 64 and 65 id
// bytes, 1024 and 1025 pattern bytes.
TEST(SectioningProfile, ValidationErrors) {
  TextSectioningProfile v2;
  v2.schema_version = 2;
  v2.custom_rules.push_back(rule("", ""));  // not looked at
  std::vector<TextSectioningRule> many;
  for (int i = 0; i < 33; ++i) many.push_back(rule("r" + std::to_string(i), "x"));
  std::vector<TextSectioningRule> enough(many.begin(), many.begin() + 32);
  const std::string kIds = "text sectioning rule ids must be non-empty and unique";
  const std::string kPattern = "text sectioning rule pattern is empty or too long";
  struct Case {
    const char* what;
    TextSectioningProfile profile;
    std::string error;
  };
  const Case cases[] = {
      {"schema 2", v2, "unsupported text sectioning profile schema: 2"},
      {"33 rules", with_rules(many), "text sectioning profile has too many custom rules"},
      {"32 rules", with_rules(enough), ""},
      {"ids collide after trimming", with_rules({rule(" a", "x"), rule("a ", "y")}), kIds},
      {"id of 64 bytes", with_rules({rule(std::string(64, 'i'), "x")}), ""},
      {"id of 65 bytes", with_rules({rule(std::string(65, 'i'), "x")}), kIds},
      {"blank id", with_rules({rule("   ", "x")}), kIds},
      {"pattern of 1024 bytes", with_rules({rule("a", std::string(1024, 'x'))}), ""},
      {"pattern of 1025 bytes", with_rules({rule("a", std::string(1025, 'x'))}), kPattern},
      {"blank pattern", with_rules({rule("a", " \t")}), kPattern},
      {"empty match", with_rules({rule("star", "x*")}),
       "text sectioning rule 'star' may not match an empty line"},
      {"syntax error", with_rules({rule(" odd", "(")}), "invalid text sectioning rule ' odd'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_text(parse_text_sectioning_profile(c.profile)), c.error);
    // Compilation must refuse exactly the profiles that validation refuses.
    EXPECT_EQ(compile_text_sectioning_profile(c.profile).has_value(), c.error.empty());
  }
  // Wrapped, "(" becomes "^(?:()$", which opens two groups and closes one. The engine's complaint
  // must survive as the cause, since the displayed text names only the rule.
  const auto bad = parse_text_sectioning_profile(with_rules({rule("a", "(")}));
  ASSERT_FALSE(bad.has_value());
  ASSERT_NE(bad.error().cause, nullptr);
  EXPECT_FALSE(bad.error().cause->display().empty());
}

TEST(SectioningProfile, RulesMatchWholeLinesWithTheirCase) {
  const auto compiled =
      compile_text_sectioning_profile(with_rules({rule("c", "chapter \\d+", false)}));
  ASSERT_TRUE(compiled.has_value());
  const HeadingRegex& m = compiled->rules[0].matcher;
  EXPECT_TRUE(m.matches("CHAPTER 3"));
  // "\d+" takes the 3, and the end anchor then fails on " begins".
  EXPECT_FALSE(m.matches("Chapter 3 begins"));
  EXPECT_FALSE(compiled->rules[0].is_default_user_rule);
}

// A blank setting, the stock pattern typed out and the built-in default must be one profile, or
// the same choice would have several digests.
TEST(SectioningProfile, HeadingPatternSettingAndDigest) {
  const auto blank = text_sectioning_profile_from_heading_pattern("  ");
  const auto stock = text_sectioning_profile_from_heading_pattern(default_text_heading_pattern);
  ASSERT_TRUE(blank && stock);
  EXPECT_EQ(text_sectioning_profile_digest(*blank), text_sectioning_profile_digest(*stock));
  EXPECT_EQ(text_sectioning_profile_digest(*blank),
            text_sectioning_profile_digest(default_text_sectioning_profile()));

  // Outer spaces are trimmed before the pattern is stored; inner ones are part of it.
  const auto spaced = text_sectioning_profile_from_heading_pattern("  Kapitel \\d+ ");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->custom_rules[0].pattern, "Kapitel \\d+");
  EXPECT_EQ(spaced->custom_rules[0].id, "user");
  EXPECT_TRUE(spaced->use_builtin_rules);

  const auto invalid = text_sectioning_profile_from_heading_pattern("([a-");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().display(), "invalid text sectioning rule 'user'");

  // The pattern is unchanged, so this shows that a flag alone alters the digest.
  TextSectioningProfile changed = default_text_sectioning_profile();
  changed.custom_rules[0].case_sensitive = false;
  EXPECT_NE(text_sectioning_profile_digest(changed),
            text_sectioning_profile_digest(default_text_sectioning_profile()));
}

TEST(SectioningProfile, CanonicalJsonEscapesControlCharacters) {
  TextSectioningProfile profile =
      with_rules({{"a\"\\\b\t\n\f\r\x01", "p", TextSectioningRuleKind::kFrontMatter, false}});
  profile.use_builtin_rules = false;
  EXPECT_EQ(text_sectioning_profile_canonical_json(profile),
            "{\"schema_version\":1,\"use_builtin_rules\":false,\"custom_rules\":[{\"id\":"
            "\"a\\\"\\\\\\b\\t\\n\\f\\r\\u0001\",\"pattern\":\"p\",\"kind\":\"front_matter\","
            "\"case_sensitive\":false}]}");
  // With no rules the list is still written, as an empty array.
  EXPECT_EQ(text_sectioning_profile_canonical_json(TextSectioningProfile{}),
            "{\"schema_version\":1,\"use_builtin_rules\":true,\"custom_rules\":[]}");
}

// Each "a" can match in two ways, so 60 of them give about 2^60 paths before the final "!" rules
// out a match. The pattern itself is accepted, as validation tries it only on an empty line.
TEST(SectioningProfile, CatastrophicPatternStopsAtTheMatchLimit) {
  const auto compiled = compile_text_sectioning_profile(with_rules({rule("slow", "(a|a)+")}));
  ASSERT_TRUE(compiled.has_value());
  // Exponential backtracking: the limit turns it into a quick "no match".
  EXPECT_FALSE(compiled->rules[0].matcher.matches(std::string(60, 'a') + "!"));
  // The same pattern still matches where the first path succeeds, well before the limit.
  EXPECT_TRUE(compiled->rules[0].matcher.matches("aaaa"));
}

}  // namespace
}  // namespace bq::domain
