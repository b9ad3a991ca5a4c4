/*
 * Checks the heading line functions against tables of inputs and expected results, grouped by
 * function. The cases concentrate on boundaries: size limits, the largest 64-bit number, text made
 * only of markers, and characters that change under NFKD. Table loops use SCOPED_TRACE so that a
 * failure names the input that caused it.
 */
#include "core/services/text_epub/heading_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bq::text_epub {
namespace {

TEST(XmlEscapes, TextEscapeReplacesForbiddenCharacters) {
  EXPECT_EQ(escape_xml_text("a<b>&\"'\t\n\r"), "a&lt;b&gt;&amp;&quot;&apos;\t\n\r");
  // The second input holds U+FFFE as well-formed UTF-8, so it is replaced for being forbidden in
  // XML, not for bad encoding.
  EXPECT_EQ(escape_xml_text("x\x07y\xEF\xBF\xBEz"), "x\xEF\xBF\xBDy\xEF\xBF\xBDz");
  // A lead byte with no continuation is ill-formed and becomes one U+FFFD.
  EXPECT_EQ(escape_xml_text("bad \xC3"), "bad \xEF\xBF\xBD");
  // Existing references are escaped again, so text must pass through the escape exactly once.
  EXPECT_EQ(escape_xml_text("&lt;"), "&amp;lt;");
}

TEST(NormalizeHeadingLine, CollapsesDecomposesAndStrips) {
  struct Case {
    std::string line;
    // nullopt means the line must be refused; the two fields below are then not checked.
    std::optional<std::string> normalized;
    std::string collapsed;
    bool decorated;
  };
  const Case cases[] = {
      {"\u3000\u3000第一章", "第一章", "第一章", false},
      {"  Chapter \t  1  ", "Chapter 1", "Chapter 1", false},
      {"*Chapter 1*", "Chapter 1", "*Chapter 1*", true},
      {"**Chapter 3**", "Chapter 3", "**Chapter 3**", true},
      {"## Heading", "Heading", "## Heading", true},
      {"【第一章】", "第一章", "【第一章】", true},
      {"=== Part I ===", "Part I", "=== Part I ===", true},
      {"\uFF11\uFF12", "12", "12", false},  // full-width digits decompose
      {"* Chapter 1", std::nullopt, "", false},
      {"- item", std::nullopt, "", false},
      {"```code", std::nullopt, "", false},
      {"~~~", std::nullopt, "", false},
      {"www.example.com", std::nullopt, "", false},
      {"see https://x.org", std::nullopt, "", false},
      {"   ", std::nullopt, "", false},
      {"( )", std::nullopt, "", false},  // stripping leaves nothing
      {"****", "****", "****", false},   // 2h is not below the length: stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = normalize_heading_line(c.line);
    if (!c.normalized) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // ASSERT stops the test here, because the checks below read through the optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->normalized, *c.normalized);
    EXPECT_EQ(got->collapsed, c.collapsed);
    EXPECT_EQ(got->decorated, c.decorated);
  }
}

TEST(NormalizeHeadingLine, RefusesLinesBeyondByteAndClusterLimits) {
  // 160 clusters is the last accepted length. 161 fails on clusters alone, being far below 512
  // bytes, while 513 already fails the count of visible characters.
  EXPECT_TRUE(normalize_heading_line(std::string(160, 'a')).has_value());
  EXPECT_FALSE(normalize_heading_line(std::string(161, 'a')).has_value());
  EXPECT_FALSE(normalize_heading_line(std::string(513, 'a')).has_value());
  // 171 CJK characters are 513 bytes; 150 are under both limits.
  std::string cjk;
  for (int i = 0; i < 150; ++i) cjk += "字";
  EXPECT_TRUE(normalize_heading_line(cjk).has_value());
  // Combining marks keep the cluster count low while the bytes grow.
  std::string marks = "a";
  // 300 marks of two bytes each and the letter make 601 bytes but only 301 characters, so the
  // early count lets the line through and the byte check during collapsing refuses it.
  for (int i = 0; i < 300; ++i) marks += "\u0301";
  EXPECT_FALSE(normalize_heading_line(marks).has_value());
  // A megabyte-long line is refused without trouble.
  EXPECT_FALSE(normalize_heading_line(std::string(1 << 20, 'x')).has_value());
}

TEST(StripHeadingDecoration, PassesAndAtxMarker) {
  struct Case {
    std::string text;
    std::string stripped;
    bool changed;
  };
  // "- - x - -" needs two passes, one pair of dashes each. "######" survives both rules: its
  // markers would use up the whole text, and no white space follows the hashes.
  const Case cases[] = {
      {"Chapter", "Chapter", false},
      {"\"Quoted\"", "Quoted", true},
      {"**(Title)**", "Title", true},
      {"- - x - -", "x", true},
      {"#", "#", false},
      {"######", "######", false},
      {"####### seven", "####### seven", false},
      {"# One", "One", true},
      {"[]", "[]", false},     // fewer than three characters for a bracket pair
      {"[ ]", "", true},       // inner text trims to empty
      {"<<<a>>>", "a", true},  // bracket passes, three at most
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const StrippedHeading got = strip_heading_decoration(c.text);
    EXPECT_EQ(got.text, c.stripped);
    EXPECT_EQ(got.changed, c.changed);
  }
}

// Covers each numeral system, the overflow edge on both sides of UINT64_MAX, and mixtures such as
// "一2" that fit no single system. "Two" fails because T is not a Roman numeral.
TEST(ParseHeadingNumber, ScriptsChineseAndRoman) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"七", 7},
      {"\u2166", 7},  // ROMAN NUMERAL SEVEN decomposes to VII
      {"\uFF11\uFF12", 12},
      {"\u0663\u0664", 34},
      {"\u0E51\u0E50", 10},
      {"12a", std::nullopt},
      {"一2", std::nullopt},
      {"十二", 12},
      {"二十", 20},
      {"一百零五", 105},
      {"三万", 30000},
      {"一亿二千万", 120000000},
      {"两千零一十", 2010},
      {"XIV", 14},
      {"mcmxc", 1990},
      {"IIII", 4},
      {"", std::nullopt},
      {"Two", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_heading_number(c.text), c.value);
  }
}

// The bullet case pairs a three-byte marker with the three-byte space U+3000, so it fails if the
// marker test assumes single bytes. "--" and "-" show that a marker needs white space after it.
TEST(LineTests, AddressFenceListAndProse) {
  EXPECT_TRUE(looks_like_url("WWW.example.org"));
  EXPECT_TRUE(looks_like_url("see ftp://host"));
  EXPECT_TRUE(looks_like_url("HTTPS://a"));
  EXPECT_FALSE(looks_like_url("chapter"));
  EXPECT_TRUE(starts_with_code_fence("```js"));
  EXPECT_FALSE(starts_with_code_fence("``"));
  EXPECT_TRUE(starts_with_list_marker("- item"));
  EXPECT_TRUE(starts_with_list_marker("\u2022\u3000item"));
  EXPECT_FALSE(starts_with_list_marker("-item"));
  EXPECT_FALSE(starts_with_list_marker("--"));
  EXPECT_FALSE(starts_with_list_marker("-"));

  EXPECT_TRUE(is_prose_line("Hello world."));
  EXPECT_TRUE(is_prose_line("他走了。"));
  EXPECT_FALSE(is_prose_line(""));
  EXPECT_FALSE(is_prose_line("a\tb"));
  EXPECT_FALSE(is_prose_line(" lead"));
  EXPECT_FALSE(is_prose_line("trail "));
  EXPECT_FALSE(is_prose_line("two  spaces"));
  // Correct spacing is not enough: without a letter or digit the line is not prose.
  EXPECT_FALSE(is_prose_line("...!"));
  EXPECT_FALSE(is_prose_line("- list item"));
  EXPECT_FALSE(is_prose_line("```x"));
}

TEST(LineTests, TitleComparisonAndGraphemes) {
  // Spaces are collapsed but capitals stay.
  EXPECT_EQ(normalize_title_for_comparison("  The   BOOK "), "The BOOK");
  EXPECT_EQ(normalize_title_for_comparison("\uFB01ne"), "fine");
  EXPECT_EQ(grapheme_count("abc\r\n"), 4u);
  EXPECT_EQ(grapheme_count("第一章"), 3u);
  // The last three cases reach the ICU path through a combining mark, a zero width joiner and
  // Hangul syllables; the two above them stay on the fast path.
  EXPECT_EQ(grapheme_count("e\u0301"), 1u);
  EXPECT_EQ(grapheme_count("\U0001F468\u200D\U0001F469"), 1u);
  EXPECT_EQ(grapheme_count("한국"), 2u);
}

}  // namespace
}  // namespace bq::text_epub
