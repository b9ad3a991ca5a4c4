/*
 * Checks three things: how text is cut into overlapping windows, which lines count as chapter
 * headers, and how a Markdown book becomes titled, numbered sections. The window tests call
 * chunk_section_text with a counter of their own, while the Markdown tests go through
 * chunk_markdown_sections and read the manifest. Text lengths sit on or beside the limits of 500,
 * 100 and 250 characters, so changing one of those constants means working out the expected
 * windows again.
 */
#include "core/services/search/book_text_chunking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utils/text.h"

namespace bq::services::search {
namespace {

// Cycles through 26 characters from `first`; from 'b' the last of them is '{', still one byte wide
// and not white space.
std::string letters(size_t n, char first = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i % 26));
  return s;
}

std::vector<std::string> titles(const MarkdownManifest& m) {
  std::vector<std::string> out;
  for (const auto& s : m.sections) out.push_back(s.chapter_title.value_or(""));
  return out;
}

TEST(ChunkSectionText, WindowsOverlapByOneHundredCharacters) {
  struct Case {
    size_t chars;
    std::vector<std::pair<size_t, size_t>> windows;  // [from, to) in characters
  };
  // Windows start 400 characters apart (500 less 100). At 900 characters the second window ends
  // exactly with the text, so none starts at 800; one character more needs a third.
  const Case cases[] = {{500, {{0, 500}}},
                        {501, {{0, 500}, {400, 501}}},
                        {900, {{0, 500}, {400, 900}}},
                        {901, {{0, 500}, {400, 900}, {800, 901}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    std::string text;
    // 500 of these characters take 1000 bytes, so a cut counted in bytes would show.
    for (size_t i = 0; i < c.chars; ++i) text += i % 2 ? "数" : "x";  // mixed widths
    // Starts above zero to show that numbering goes on from the caller's counter.
    uint32_t counter = 7;
    const auto windows = chunk_section_text(text, "b", "T", counter);
    ASSERT_EQ(windows.size(), c.windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
      const auto [from, to] = c.windows[i];
      const std::string_view head = utf8_prefix(text, to);
      EXPECT_EQ(windows[i].text, std::string(head.substr(utf8_prefix(text, from).size())));
      EXPECT_EQ(windows[i].index, 7 + i);
      EXPECT_EQ(windows[i].chapter_title, "T");
    }
    EXPECT_EQ(counter, 7 + c.windows.size());
  }
}

TEST(ChunkSectionText, WhiteSpaceWindowsAreDroppedWithoutANumber) {
  uint32_t counter = 0;
  // The second window (400..900) still holds the last 50 letters, so it is kept.
  const std::string text = letters(450) + std::string(600, ' ');
  const auto windows = chunk_section_text(text, "b", "T", counter);
  ASSERT_EQ(windows.size(), 2u);  // the third window (800..1050) is blank
  EXPECT_EQ(counter, 2u);
  EXPECT_TRUE(chunk_section_text(std::string(100, ' '), "b", "T", counter).empty());
  EXPECT_EQ(counter, 2u);
}

TEST(ChapterHeader, FixedPatternMatchesOnlyChapterLikeBeginnings) {
  for (const char* yes :
       {"第十二章 风起", "第3节", "第一百回", "2020 was a year", "12.Intro", "7\tx"})
    EXPECT_TRUE(looks_like_chapter_header(yes)) << yes;
  // In turn: no chapter word after the numeral, no numeral, no leading digits, a letter after the
  // digits, no text, nothing after the digit.
  for (const char* no : {"第一天", "第章", "Chapter 1", "20x", "", "1"})
    EXPECT_FALSE(looks_like_chapter_header(no)) << no;
}

TEST(ChunkMarkdown, TitlesFollowHeadingsAndChapterLines) {
  const std::string body = letters(300);
  const std::string md = "intro words " + body + "\n\n# Chapter *One*\n\n" + body +
                         "\n\n第十二章 风起\n\n" + body + "\n\n1. a list item " + body + "\n";
  const MarkdownManifest m = chunk_markdown_sections("b", md, 42);
  // The last chapter holds its body and the list item: two windows.
  EXPECT_THAT(titles(m),
              ::testing::ElementsAre("封面/序言", "One", "第十二章 风起", "第十二章 风起"));
  EXPECT_EQ(m.created_at, 42);
  EXPECT_EQ(m.section_count, 4u);
  for (size_t i = 0; i < m.sections.size(); ++i) {
    // Both indexes count windows over the whole book, so the last chapter's two windows are 2 and
    // 3.
    EXPECT_EQ(m.sections[i].section_index, i);
    EXPECT_EQ(m.sections[i].chunk_index, i);
  }
  EXPECT_THAT(m.sections[2].chunk_text, ::testing::HasSubstr(" a list item "));
  EXPECT_THAT(m.sections[2].chunk_text, ::testing::Not(::testing::HasSubstr("第十二章")));
}

TEST(ChunkMarkdown, ShortChapterIsCarriedIntoTheNext) {
  // 100 characters are too few to flush, so they open the text of Two; with the 1000 after them
  // they fill three windows.
  const MarkdownManifest m = chunk_markdown_sections(
      "b", "# One\n\n" + letters(100) + "\n\n# Two\n\n" + letters(1000, 'b'), 0);
  ASSERT_EQ(m.sections.size(), 3u);
  for (const auto& s : m.sections) EXPECT_EQ(s.chapter_title, "Two");
  EXPECT_TRUE(m.sections[0].chunk_text.starts_with(letters(100)));
}

TEST(ChunkMarkdown, FlushNeedsMoreThan250TrimmedCharacters) {
  for (size_t n : {250u, 251u}) {
    SCOPED_TRACE(n);
    // The two spaces on each side do not count towards the 250. The closing "end" is kept although
    // it is far shorter.
    const MarkdownManifest m =
        chunk_markdown_sections("b", "# One\n\n  " + letters(n) + "  \n\n# Two\n\nend", 0);
    if (n == 250) {
      EXPECT_THAT(titles(m), ::testing::ElementsAre("Two"));
    } else {
      EXPECT_THAT(titles(m), ::testing::ElementsAre("One", "Two"));
    }
  }
}

TEST(ChunkMarkdown, EmptyAndBlankTextsGiveNoSections) {
  for (const char* md : {"", "   \n\n", "<div>only html</div>", "`code`"}) {
    SCOPED_TRACE(md);
    const MarkdownManifest m = chunk_markdown_sections("b", md, 0);
    EXPECT_TRUE(m.sections.empty());
    EXPECT_EQ(m.source_revision, "sha256:" + m.source_hash);
  }
}

}  // namespace
}  // namespace bq::services::search
