#include "core/services/covers/cover_text_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/services/covers/cover_hyphenation.h"
#include "core/services/covers/cover_test_support.h"
#include "core/utils/text.h"

namespace bq::covers {
namespace {

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// The fonts a cover of `text` is drawn with: the bundled serif's slices it
// needs and the installed faces for the letters they lack, at the title's
// weight; null when the front end (and its font) was not built.
std::unique_ptr<CoverFontSet> fonts_for(const std::u32string& text) {
  auto assets = test_support::built_font_assets();
  if (!assets) return nullptr;
  auto manifest = parse_cover_font_manifest(*assets->manifest());
  if (!manifest) return nullptr;
  auto bytes =
      cover_font_cache().load(*assets, *manifest, select_cover_faces(*manifest, utf8(text)));
  if (!bytes) return nullptr;
  auto set = CoverFontSet::open(*bytes);
  if (!set) return nullptr;
  (*set)->add_system_fallbacks(text);
  (*set)->set_weight(600);
  return std::move(*set);
}

#define REQUIRE_FONTS(fonts, text) \
  auto fonts = fonts_for(text);    \
  if (!fonts) GTEST_SKIP() << "the front end (and its font) was not built"

// The title box of the default cover.
CoverTextStyle title_style(std::string language = {}) {
  return {5, 78, 98, 684, std::move(language)};
}

std::vector<std::u32string> texts(const CoverTextLayout& layout) {
  std::vector<std::u32string> out;
  for (const auto& line : layout.lines) out.push_back(line.text);
  return out;
}

std::u32string joined(const CoverTextLayout& layout, std::u32string_view between) {
  std::u32string out;
  for (const auto& line : layout.lines) {
    if (!out.empty()) out += between;
    out += line.text;
  }
  return out;
}

// Titles whose lines broke inside words when lines broke between any two
// characters: each breaks only between its words, every line within the box.
TEST(CoverTextLayout, BreaksBetweenWords) {
  struct Case {
    std::u32string title;
    std::vector<std::u32string> lines;
  };
  const Case cases[] = {
      {U"The Licence Reader", {U"The Licence", U"Reader"}},
      {U"Ubuntu Packaging Guide", {U"Ubuntu", U"Packaging Guide"}},
      {U"Podręcznik Systemów Live", {U"Podręcznik", U"Systemów Live"}},
  };
  for (const Case& c : cases) {
    REQUIRE_FONTS(fonts, c.title);
    const CoverTextLayout layout = layout_cover_text(*fonts, c.title, title_style());
    EXPECT_EQ(texts(layout), c.lines) << utf8(c.title);
    EXPECT_EQ(layout.size, 78);
    for (const auto& line : layout.lines) {
      EXPECT_LE(line.width, 684) << utf8(line.text);
      EXPECT_FALSE(line.rtl);
    }
  }
}

// Japanese lines break between any two kana but never before a small kana
// or a prolonged sound mark, whatever language the book declares.
TEST(CoverTextLayout, NoJapaneseLineStartsWithASmallKana) {
  const std::u32string small = U"ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶー";
  const std::u32string titles[] = {U"Live システムマニュアル",
                                   U"ユーザーズマニュアル・ジェネレーション",
                                   U"ちょっとしたキャッシュのチューニング"};
  for (const std::string language : {"", "ja", "en"}) {
    for (const std::u32string& title : titles) {
      REQUIRE_FONTS(fonts, title);
      CoverTextStyle style = title_style(language);
      style.max_width = 400;
      const CoverTextLayout layout = layout_cover_text(*fonts, title, style);
      // A space is dropped where a line breaks at it and kept inside a
      // line, which depends on the faces installed: compare without spaces.
      std::u32string letters = title;
      std::erase(letters, U' ');
      std::u32string shown = joined(layout, U"");
      std::erase(shown, U' ');
      EXPECT_EQ(shown, letters) << utf8(title);
      ASSERT_GT(layout.lines.size(), 1u) << utf8(title);
      for (const auto& line : layout.lines) {
        ASSERT_FALSE(line.text.empty());
        EXPECT_EQ(small.find(line.text.front()), std::u32string::npos)
            << utf8(title) << " [" << language << "]: " << utf8(line.text);
      }
    }
  }
}

// A word wider than the box shrinks the type until it fits; one that would
// need the type smaller than the smallest scale is hyphenated by the text's
// language; with no dictionary for the language, it breaks between letters,
// each line filled.
TEST(CoverTextLayout, ShrinksThenHyphenatesThenBreaksALongWord) {
  const std::u32string fits_smaller = U"Internationalisation";
  REQUIRE_FONTS(fonts, fits_smaller);
  const CoverTextLayout shrunk = layout_cover_text(*fonts, fits_smaller, title_style("en"));
  ASSERT_EQ(texts(shrunk), std::vector<std::u32string>{fits_smaller});
  EXPECT_LT(shrunk.size, 78);
  EXPECT_GE(shrunk.size, 78 * kCoverTextSmallestScale);
  EXPECT_NEAR(shrunk.lines[0].width, 684, 0.5);
  EXPECT_DOUBLE_EQ(shrunk.line_height / shrunk.size, 98.0 / 78.0);

  struct Case {
    std::u32string word;
    std::string language;
  };
  const Case cases[] = {
      {U"Donaudampfschifffahrtsgesellschaftskapitän", "de-DE"},
      {U"Konstantynopolitańczykowianeczka", "pl"},  // an ISO 8859-2 dictionary
      {U"Pneumonoultramicroscopicsilicovolcanoconiosis", "en-US"},
  };
  for (const Case& c : cases) {
    const CoverTextLayout layout = layout_cover_text(*fonts, c.word, title_style(c.language));
    EXPECT_DOUBLE_EQ(layout.size, 78 * kCoverTextSmallestScale) << c.language;
    ASSERT_GE(layout.lines.size(), 2u) << c.language;
    const auto points = hyphenation_points(c.word, c.language);
    ASSERT_FALSE(points.empty()) << "no " << c.language << " hyphenation dictionary";
    std::u32string rebuilt;
    for (size_t i = 0; i < layout.lines.size(); ++i) {
      std::u32string piece = layout.lines[i].text;
      EXPECT_LE(layout.lines[i].width, 684) << utf8(piece);
      if (i + 1 < layout.lines.size()) {
        ASSERT_TRUE(piece.ends_with(U"-")) << utf8(piece);
        piece.pop_back();
        rebuilt += piece;
        EXPECT_NE(std::find(points.begin(), points.end(), rebuilt.size()), points.end())
            << utf8(rebuilt) << " does not end at a hyphenation point";
      } else {
        rebuilt += piece;
      }
    }
    EXPECT_EQ(rebuilt, c.word);

    // Without a dictionary: letters to the end of each line, no hyphen.
    const CoverTextLayout forced = layout_cover_text(*fonts, c.word, title_style("zz"));
    ASSERT_GE(forced.lines.size(), 2u);
    EXPECT_EQ(joined(forced, U""), c.word);
    EXPECT_FALSE(forced.lines[0].text.ends_with(U"-"));
    EXPECT_GT(forced.lines[0].width, 684 * 0.9);
  }
}

// The letters of a right-to-left title are shaped (Arabic letters take
// their joined forms, not the isolated ones the character map gives) and
// drawn right to left: the first letter is rightmost. A left-to-right word
// inside keeps its order.
TEST(CoverTextLayout, ShapesAndOrdersRightToLeftTitles) {
  const std::u32string arabic = U"كتاب اللغة";
  const std::u32string hebrew = U"ספר הדקדוק";
  const std::u32string mixed = U"מדריך Linux";
  REQUIRE_FONTS(fonts, arabic + hebrew + mixed);
  for (const std::u32string& title : {arabic, hebrew, mixed}) {
    const CoverTextLayout layout = layout_cover_text(*fonts, title, title_style());
    ASSERT_EQ(layout.lines.size(), 1u) << utf8(title);
    const CoverTextLine& line = layout.lines[0];
    EXPECT_TRUE(line.rtl) << utf8(title);
    EXPECT_EQ(line.text, title);
    ASSERT_FALSE(line.glyphs.empty());
    // The rightmost glyph is the first letter; no glyph is the missing one.
    EXPECT_EQ(line.glyphs.back().cluster, 0u) << utf8(title);
    for (const CoverGlyph& g : line.glyphs) EXPECT_NE(g.index, 0u) << utf8(title);
    for (size_t i = 1; i < line.glyphs.size(); ++i) {
      EXPECT_GE(line.glyphs[i].x, line.glyphs[i - 1].x) << "glyphs are given left to right";
    }
  }
  // "Linux" sits at the left end, its letters left to right.
  const CoverTextLine mixed_line = layout_cover_text(*fonts, mixed, title_style()).lines[0];
  const size_t linux = mixed.find(U'L');
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(mixed_line.glyphs[i].cluster, linux + i);

  const CoverTextLine arabic_line = layout_cover_text(*fonts, arabic, title_style()).lines[0];
  size_t contextual = 0;
  for (const CoverGlyph& g : arabic_line.glyphs) {
    const char32_t c = arabic[g.cluster];
    if (g.index != fonts->lookup(c).index) ++contextual;
  }
  EXPECT_GE(contextual, 4u) << "the Arabic letters were drawn in their isolated forms";
}

// A direction the book declares for its title holds over the one its first
// letter gives: an English-led title declared right to left starts with
// "Linux" on the right, a Hebrew-led one declared left to right starts with
// its Hebrew word on the left.
TEST(CoverTextLayout, ADeclaredDirectionHoldsOverTheFirstLetter) {
  const std::u32string english_first = U"Linux מדריך";
  const std::u32string hebrew_first = U"מדריך Linux";
  REQUIRE_FONTS(fonts, english_first + hebrew_first);
  struct Case {
    std::u32string title;
    std::string direction;
    bool rtl;
    size_t leftmost;  // the logical position of the leftmost glyph
  };
  const Case cases[] = {
      {english_first, "", false, 0},
      {english_first, "rtl", true, english_first.size() - 1},
      {hebrew_first, "", true, hebrew_first.find(U'L')},
      {hebrew_first, "ltr", false, hebrew_first.find(U' ') - 1},
  };
  for (const Case& c : cases) {
    CoverTextStyle style = title_style();
    style.direction = c.direction;
    const CoverTextLayout layout = layout_cover_text(*fonts, c.title, style);
    ASSERT_EQ(layout.lines.size(), 1u);
    const CoverTextLine& line = layout.lines[0];
    EXPECT_EQ(line.rtl, c.rtl) << utf8(c.title) << " " << c.direction;
    ASSERT_FALSE(line.glyphs.empty());
    EXPECT_EQ(line.glyphs.front().cluster, c.leftmost) << utf8(c.title) << " " << c.direction;
  }
  // Right to left, "Linux" keeps its letters left to right: its last letter
  // is the rightmost glyph.
  CoverTextStyle rtl = title_style();
  rtl.direction = "rtl";
  const CoverTextLine line = layout_cover_text(*fonts, english_first, rtl).lines[0];
  EXPECT_EQ(line.glyphs.back().cluster, english_first.find(U'x'));
}

TEST(CoverTextLayout, LimitsLinesAndKeepsEmptyParagraphs) {
  REQUIRE_FONTS(fonts, U"m");
  const CoverTextLayout long_word =
      layout_cover_text(*fonts, std::u32string(1000, U'm'), title_style());
  ASSERT_EQ(long_word.lines.size(), 5u);
  EXPECT_TRUE(long_word.lines[4].text.ends_with(U"..."));
  EXPECT_LE(long_word.lines[4].width, 684);

  std::u32string words;
  for (int i = 0; i < 40; ++i) words += U"Harbour ";
  const CoverTextLayout many = layout_cover_text(*fonts, words, title_style());
  ASSERT_EQ(many.lines.size(), 5u);
  EXPECT_EQ(many.size, 78) << "words that fit do not shrink the type";
  EXPECT_TRUE(many.lines[4].text.ends_with(U"Harbour...")) << utf8(many.lines[4].text);
  EXPECT_LE(many.lines[4].width, 684);

  EXPECT_EQ(texts(layout_cover_text(*fonts, U"a\n\nb", title_style())),
            (std::vector<std::u32string>{U"a", U"", U"b"}));
  EXPECT_EQ(texts(layout_cover_text(*fonts, U"a\n", title_style())),
            std::vector<std::u32string>{U"a"});
  EXPECT_EQ(texts(layout_cover_text(*fonts, U"", title_style())),
            std::vector<std::u32string>{U"Untitled Book"});
  // A letter wider than the whole box stays alone on its line.
  EXPECT_EQ(texts(layout_cover_text(*fonts, U"WW", {5, 78, 98, 10, ""})),
            (std::vector<std::u32string>{U"W", U"W"}));
  EXPECT_TRUE(layout_cover_text(*fonts, U"Short", {0, 78, 98, 684, ""}).lines.empty());
}

// Chinese has no spaces: lines break between ideographs and fill the box,
// and the type keeps its size.
TEST(CoverTextLayout, ChineseBreaksBetweenIdeographs) {
  const std::u32string title = U"红楼梦第一回甄士隐梦幻识通灵贾雨村风尘怀闺秀";
  REQUIRE_FONTS(fonts, title);
  const CoverTextLayout layout = layout_cover_text(*fonts, title, title_style("zh"));
  ASSERT_GE(layout.lines.size(), 2u);
  EXPECT_EQ(layout.size, 78);
  EXPECT_EQ(joined(layout, U""), title);
  EXPECT_GT(layout.lines[0].width, 684 - 80);
}

}  // namespace
}  // namespace bq::covers
