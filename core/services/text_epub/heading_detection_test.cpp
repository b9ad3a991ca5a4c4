/*
 * Checks headings at three levels: single lines through detect_heading_candidate, short texts
 * through collection and then selection, and small books through section_plain_text. The expected
 * scores pin down how a line's surroundings and form change its base score, so altering a weight
 * shows up as a different total. Small builders make the longer texts and vary one thing at a
 * time, such as the distance between headings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services/text_epub/heading_candidates.h"
#include "core/services/text_epub/heading_selection.h"
#include "core/services/text_epub/plain_text_sections.h"

namespace bq::text_epub {
namespace {

domain::CompiledTextSectioningProfile default_compiled() {
  return *domain::compile_text_sectioning_profile(domain::default_text_sectioning_profile());
}

TEST(HeadingDetection, BuiltInRules) {
  struct Case {
    std::string line;
    bool found;
    std::string source;
    std::optional<std::uint64_t> number;
    domain::TextSectioningRuleKind kind;
    std::string title;
  };
  using K = domain::TextSectioningRuleKind;
  // Rows with found set to false leave their other columns unread, since the loop moves on after
  // has_value. "**Chapter 3**" expects the asterisks in the title although the number is read from
  // the text without them.
  const Case cases[] = {
      {"第十二章 重逢\n", true, "label:章", 12, K::kChapter, "第十二章 重逢"},
      {"第二卷 风云", true, "label:卷", 2, K::kPart, "第二卷 风云"},
      {"CHAPTER IV: The Storm", true, "label:chapter", 4, K::kChapter, "CHAPTER IV: The Storm"},
      {"Chapter 1", true, "label:chapter", 1, K::kChapter, "Chapter 1"},
      {"Book 3", true, "label:book", 3, K::kPart, "Book 3"},
      {"序章", true, "front", std::nullopt, K::kFrontMatter, "序章"},
      {"Preface: About this edition", true, "front", std::nullopt, K::kFrontMatter,
       "Preface: About this edition"},
      {"Preface. It was a dark night!", false, "", std::nullopt, K::kChapter, ""},
      {"1、开始", true, "numbered", 1, K::kChapter, "1、开始"},
      {"1. 他走了。", false, "", std::nullopt, K::kChapter, ""},
      {"  **Chapter 3**  ", true, "label:chapter", 3, K::kChapter, "**Chapter 3**"},
      {"Part Two", false, "", std::nullopt, K::kChapter, ""},
      {"- Chapter 1", false, "", std::nullopt, K::kChapter, ""},
      {"Just a sentence.", false, "", std::nullopt, K::kChapter, ""},
  };
  const auto profile = default_compiled();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // 7 and 99 are arbitrary; detection has to hand both back unchanged.
    const auto got = detect_heading_candidate(c.line, 7, 99, profile);
    ASSERT_EQ(got.has_value(), c.found);
    if (!got) continue;
    EXPECT_EQ(got->source, c.source);
    EXPECT_EQ(got->number, c.number);
    EXPECT_EQ(got->kind, c.kind);
    EXPECT_EQ(got->title, c.title);
    EXPECT_EQ(got->line_index, 7u);
    EXPECT_EQ(got->position, 99u);
  }
}

TEST(HeadingDetection, CustomRulesOrderAndTitles) {
  domain::TextSectioningProfile stock_only = domain::default_text_sectioning_profile();
  stock_only.use_builtin_rules = false;
  // With the built-in rules off, the match comes from the default profile's own rule, whose id is
  // "user", so the base score is 2 and not the 4 of a label.
  const auto custom = detect_heading_candidate(
      "Chapter 7", 0, 0, *domain::compile_text_sectioning_profile(stock_only));
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->source, "custom:user");
  EXPECT_EQ(custom->base_score, 2);

  domain::TextSectioningProfile own;
  // At the end of "Chapter 7" the title group matches zero characters, so it takes part in the
  // match but is blank.
  own.custom_rules.push_back({"mine", "Chapter (?P<number>\\d+)(?P<title>\\s*)",
                              domain::TextSectioningRuleKind::kChapter, true});
  const auto first =
      detect_heading_candidate("Chapter 7", 0, 0, *domain::compile_text_sectioning_profile(own));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->source, "custom:mine");  // a non-stock rule goes before the built-in ones
  EXPECT_EQ(first->number, 7u);
  EXPECT_EQ(first->title, "Chapter 7");  // a blank title group gives the heading text
}

// Both steps need the same lines, because candidates refer to them by line_index. The lines are
// views into text, while the returned candidates own their strings.
std::vector<TextHeadingCandidate> select_text(const std::string& text) {
  const auto lines = split_lines(text);
  return select_heading_candidates(collect_heading_candidates(lines, default_compiled()), lines);
}

TEST(HeadingSelection, ScoresSurroundingsAndForm) {
  auto accepted = select_text("Intro.\n\n第一章 开端\n\n正文。\n");
  ASSERT_EQ(accepted.size(), 1u);
  // 4 for the label, 1 for each blank neighbouring line, 1 for being short and 1 for being
  // alphanumeric.
  EXPECT_EQ(accepted[0].score, 8);

  accepted = select_text("他说。\n第一章 开端\n她说。\n");
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].score, 6);

  // The labelled pattern alone would accept this line, with the rest of the sentence as its title
  // part; within a paragraph it must still be dropped.
  EXPECT_TRUE(select_text("他说。\n第一章说他走了。\n她说。\n").empty());

  accepted = select_text("x\n\n序章\n\ny\n");
  ASSERT_EQ(accepted.size(), 1u);
  // Front matter starts at 3, one below a label, and gains the same four points.
  EXPECT_EQ(accepted[0].score, 7);

  // A lone numbered line has no neighbour to form a sequence with, so blank lines around it are
  // not enough.
  EXPECT_TRUE(select_text("x\n\n1. Introduction\n\ny\n").empty());
  EXPECT_TRUE(select_text("x\n\nChapter 3: “Run,” she said\n\ny\n").empty());
}

// Writes ten numbered headings with gap filler characters after each, so gap controls the distance
// between their positions.
std::string numbered_book(std::size_t gap) {
  std::string text;
  for (int i = 1; i <= 10; ++i) {
    text += "\n" + std::to_string(i) + ". Section heading\n\n";
    text += std::string(gap, 'x') + "\n";
  }
  return text;
}

TEST(HeadingSelection, NumberedHeadingsNeedASequence) {
  // Headings start about 620 clusters apart here and about 120 apart in the next text; the same
  // ten numbers are accepted only with the wider spacing.
  EXPECT_EQ(select_text(numbered_book(600)).size(), 10u);
  EXPECT_TRUE(select_text(numbered_book(100)).empty());
}

TEST(HeadingSelection, SequenceEvidenceWithinTwoHundredLines) {
  auto book = [](int filler) {
    std::string text = "他说。\n第一章\n";
    for (int i = 0; i < filler; ++i) text += "一行字。\n";
    return text + "第二章\n她说。\n";
  };
  // Inside a paragraph each scores 4 + 1 (short) + 1 (alphanumeric), plus
  // one for a neighbour in the sequence.
  auto near = select_text(book(149));
  // The headings have line indexes 1 and 151, so they are 150 lines apart.
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0].score, 7);
  EXPECT_EQ(near[1].score, 7);
  // At indexes 1 and 251 the first heading gets no point from the second and falls to 6, yet both
  // are still accepted.
  auto far = select_text(book(249));
  ASSERT_EQ(far.size(), 2u);
  EXPECT_EQ(far[0].score, 6);
}

TEST(HeadingSelection, CustomHeadingsNeedSupport) {
  domain::TextSectioningProfile profile;
  profile.use_builtin_rules = false;
  profile.custom_rules.push_back(
      {"stars", "\\*{4}", domain::TextSectioningRuleKind::kChapter, true});
  profile.custom_rules.push_back(
      {"end", "The End", domain::TextSectioningRuleKind::kChapter, true});
  const auto compiled = *domain::compile_text_sectioning_profile(profile);
  const auto lines = split_lines("Text here.\nThe End");
  auto accepted = select_heading_candidates(collect_heading_candidates(lines, compiled), lines);
  EXPECT_TRUE(accepted.empty());  // no blank line around, no number, not decorated

  const auto stars = split_lines("a\n\n****\n\nb\n");
  auto candidates = collect_heading_candidates(stars, compiled);
  ASSERT_EQ(candidates.size(), 1u);
  // 2 + 1 + 1 + 1 (short) - 2 (mix) - 2 (noise) = 1: dropped.
  EXPECT_TRUE(select_heading_candidates(candidates, stars).empty());
  // Spaced stars yield no candidate at all, whereas **** is collected and then dropped for its
  // score.
  EXPECT_TRUE(collect_heading_candidates(split_lines("* * * *\n"), compiled).empty());
}

}  // namespace
}  // namespace bq::text_epub

namespace bq::text_epub {
namespace {

std::vector<std::string> section_titles(const std::string& text,
                                        const domain::TextSectioningProfile& profile) {
  std::vector<std::string> titles;
  auto sections = section_plain_text(text, profile, 60000, 120000, true);
  // GoogleTest's ASSERT macros need a function returning void, so the failure is recorded here and
  // the early return keeps the missing result from being read.
  EXPECT_TRUE(sections.has_value());
  if (!sections) return titles;
  for (const auto& s : *sections) titles.push_back(s.title.value_or("-"));
  return titles;
}

std::string english_book(const std::vector<std::string>& headings) {
  // Text ahead of the first heading forms an untitled section, hence the leading "-" in the
  // expected lists.
  std::string text = "A Novel\n\n";
  for (const auto& h : headings) {
    text += h + "\n\nIt was a bright cold day in April, and the clocks were striking.\n\n";
  }
  return text;
}

TEST(HeadingDetection, EnglishAndChineseBooks) {
  EXPECT_EQ(section_titles(english_book({"Chapter 1", "Chapter 2", "CHAPTER III: The End"}),
                           domain::default_text_sectioning_profile()),
            (std::vector<std::string>{"-", "Chapter 1", "Chapter 2", "CHAPTER III: The End"}));
  // This book opens with a heading, so no untitled section comes first.
  EXPECT_EQ(
      section_titles(
          "前言\n\n说明。\n\n第一章 开端\n\n正文。\n\n第二章 发展\n\n正文。\n\n后记\n\n完。\n",
          domain::default_text_sectioning_profile()),
      (std::vector<std::string>{"前言", "第一章 开端", "第二章 发展", "后记"}));

  // Numbers written as words are not numbers to the built-in rules; a user
  // heading pattern can name them.
  const std::string words = english_book({"CHAPTER ONE", "CHAPTER TWO"});
  // With no heading accepted, the whole book is one untitled section.
  EXPECT_EQ(section_titles(words, domain::default_text_sectioning_profile()),
            (std::vector<std::string>{"-"}));
  const auto profile =
      domain::text_sectioning_profile_from_heading_pattern("(?i)chapter (?:one|two|three)");
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(section_titles(words, *profile),
            (std::vector<std::string>{"-", "CHAPTER ONE", "CHAPTER TWO"}));
}

}  // namespace
}  // namespace bq::text_epub
