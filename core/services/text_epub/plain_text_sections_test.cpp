/*
 * Checks the sectioning and splitting of plain text by comparing exact XHTML, titles, groups,
 * levels and error messages. Most cases go through the section helper, which uses the default
 * profile and large budgets unless a test passes smaller ones; failure cases call the functions
 * directly to read the error. The expected strings fix whitespace as well, so a change in how
 * blank lines are kept shows up here.
 */
#include "core/services/text_epub/plain_text_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::text_epub {
namespace {

constexpr std::size_t kSoft = 60000;
constexpr std::size_t kHard = 120000;

std::vector<TextEpubSection> section(const std::string& text, bool paragraphs,
                                     std::size_t soft = kSoft, std::size_t hard = kHard) {
  auto sections =
      section_plain_text(text, domain::default_text_sectioning_profile(), soft, hard, paragraphs);
  // EXPECT is used because ASSERT macros need a function returning void. On failure the helper
  // returns an empty vector, so callers assert the size before indexing.
  EXPECT_TRUE(sections.has_value()) << (sections ? "" : sections.error().display());
  return sections ? *sections : std::vector<TextEpubSection>{};
}

std::string body(const std::string& filler = "He walked on.") { return filler + "\n"; }

TEST(PlainTextSections, NoHeadingsAndEmptyText) {
  auto one_block = section("just text\nmore\n", false);
  ASSERT_EQ(one_block.size(), 1u);
  EXPECT_FALSE(one_block[0].title.has_value());
  EXPECT_EQ(one_block[0].level, kUntitledLevel);
  EXPECT_EQ(*one_block[0].xhtml, "<div class=\"plain-text\">just text\nmore\n</div>");
  EXPECT_FALSE(one_block[0].text.has_value());

  auto empty = section("", false);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(*empty[0].xhtml, "<div class=\"plain-text\"></div>");
  // Paragraph layout finds no blocks in empty text and so writes no div, unlike the one-block
  // layout above.
  auto empty_paragraphs = section("", true);
  ASSERT_EQ(empty_paragraphs.size(), 1u);
  EXPECT_EQ(*empty_paragraphs[0].xhtml, "");
}

TEST(PlainTextSections, PartsGroupChaptersAndPickHeadingTags) {
  // The part line has no body of its own, so four sections come out, not five: the leading blank
  // line and three chapters.
  const std::string text = "\n第一章 序\n\n" + body() + "\n第一卷 风\n\n第二章 起\n\n" + body() +
                           "\n第三章 落\n\n" + body();
  auto sections = section(text, false);
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_FALSE(sections[0].title.has_value());  // the leading blank line
  EXPECT_EQ(*sections[1].title, "第一章 序");
  EXPECT_FALSE(sections[1].group.has_value());
  EXPECT_TRUE(sections[1].xhtml->starts_with("<h3>第一章 序</h3>\n"));  // the book has parts
  EXPECT_EQ(*sections[2].title, "第二章 起");
  EXPECT_EQ(*sections[2].group, "第一卷 风");
  EXPECT_EQ(sections[2].level, 0);
  EXPECT_TRUE(sections[2].xhtml->starts_with("<h3>"));
  EXPECT_EQ(*sections[3].group, "第一卷 风");

  auto no_parts = section("Chapter 1\n\n" + body() + "\nChapter 2\n\n" + body(), false);
  ASSERT_EQ(no_parts.size(), 2u);
  EXPECT_TRUE(no_parts[0].xhtml->starts_with("<h2>Chapter 1</h2>\n<div"));
  // The blank line after the heading belongs to the content, hence the line feed right after the
  // opening div.
  EXPECT_EQ(*no_parts[1].xhtml,
            "<h2>Chapter 2</h2>\n<div class=\"plain-text\">\nHe walked on.\n</div>");
}

TEST(PlainTextSections, ParagraphLayout) {
  auto single = section("Hello\n\nWorld\n", true);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(*single[0].xhtml, "<p>Hello</p><p>World</p>");
  // Two empty lines make the separator "\n\n", which is not the single line feed that gets
  // dropped.
  auto doubled = section("Hello\n\n\nWorld\n", true);
  EXPECT_EQ(*doubled[0].xhtml, "<p>Hello</p><div class=\"plain-text\">\n\n</div><p>World</p>");
  auto fenced = section("```\na\n\nb\n```\n", true);
  EXPECT_EQ(*fenced[0].xhtml, "<div class=\"plain-text\">```\na\n\nb\n```\n</div>");
  // Three backticks cannot close a fence of four, so the blank line and "b" stay inside the same
  // block.
  auto longer_fence = section("````\na\n```\n\nb\n", true);
  EXPECT_EQ(*longer_fence[0].xhtml, "<div class=\"plain-text\">````\na\n```\n\nb\n</div>");
  auto escaped = section("a < b & \"c\"\n", true);
  EXPECT_EQ(*escaped[0].xhtml, "<p>a &lt; b &amp; &quot;c&quot;</p>");
}

TEST(PlainTextSections, LongSectionsAreCutWithinTheBudgets) {
  std::string text = "Chapter 1\n\n";
  // The ampersand grows to five bytes, so the budgets are tested against escaped sizes. The lines
  // come to roughly 14,000 escaped bytes, well over three documents at a soft size of 1000.
  for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of the chapter & more.\n";
  for (bool paragraphs : {false, true}) {
    SCOPED_TRACE(paragraphs);
    auto sections = section(text, paragraphs, 1000, 2000);
    ASSERT_GT(sections.size(), 3u);
    EXPECT_EQ(*sections[0].title, "Chapter 1");
    for (std::size_t i = 0; i < sections.size(); ++i) {
      EXPECT_LE(sections[i].xhtml->size(), 2000u);
      if (i > 0) {
        EXPECT_FALSE(sections[i].title.has_value());
        EXPECT_EQ(sections[i].level, kUntitledLevel);
      }
    }
  }
}

TEST(SplitTextForXhtml, BudgetsAndErrors) {
  // The target is 36 - 30 = 6. The first line ends at 5 bytes and is not cut, the second ends at
  // 10 and is; the last line is the remainder.
  auto pieces = split_text_for_xhtml("aaaa\nbbbb\ncccc\n", 0, 36, 100);
  ASSERT_TRUE(pieces.has_value());
  EXPECT_EQ(*pieces, (std::vector<std::string_view>{"aaaa\nbbbb\n", "cccc\n"}));

  auto empty = split_text_for_xhtml("", 0, 10, 100);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 1u);

  // The wrapper takes 10 + 30 = 40 of 45 bytes, leaving 5, one short of the minimum of 6.
  const auto small = split_text_for_xhtml("abc", 10, 1, 45);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().display(), "text section metadata exceeds XHTML size limit");
  EXPECT_TRUE(split_text_for_xhtml("\"\"\"", 0, 1, 36).has_value());  // six bytes each fit

  // Without line feeds only the hard limit cuts: 40 - 30 = 10 bytes a piece, so 100 bytes make 10.
  // Only the count is read, as the pieces view a temporary string.
  auto no_lines = split_text_for_xhtml(std::string(100, 'x'), 0, 1, 40);
  ASSERT_TRUE(no_lines.has_value());
  EXPECT_EQ(no_lines->size(), 10u);

  // The heading with its tags and line feed is 19 bytes, and 19 + 30 exceeds 40.
  const auto heading_too_long = section_plain_text(
      "Chapter 1\n\ntext\n", domain::default_text_sectioning_profile(), 1, 40, false);
  ASSERT_FALSE(heading_too_long.has_value());
  EXPECT_EQ(heading_too_long.error().display(), "text section metadata exceeds XHTML size limit");
}

TEST(PlainTextSections, TooManyDocumentsFail) {
  std::string text;
  // A soft budget of 1 cuts after every line, giving 10001 documents, one more than
  // kMaxTextDocuments.
  for (int i = 0; i < 10001; ++i) text += "line\n";
  const auto sections =
      section_plain_text(text, domain::default_text_sectioning_profile(), 1, 40, false);
  ASSERT_FALSE(sections.has_value());
  EXPECT_EQ(sections.error().display(), "text source produces too many sections");
}

}  // namespace
}  // namespace bq::text_epub
