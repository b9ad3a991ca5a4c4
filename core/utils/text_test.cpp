#include "core/utils/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace bq {
namespace {

TEST(UnicodeWhitespace, MatchesIcuWhiteSpaceProperty) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    ASSERT_EQ(is_unicode_whitespace(cp),
              static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(cp))))
        << "U+" << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(Utf8Decode, WellFormedAndIllFormedUnits) {
  struct Case {
    std::string bytes;
    bool valid;
    size_t length;
    char32_t code_point;
  };
  const Case cases[] = {
      {"A", true, 1, U'A'},
      {"\xC3\xA9", true, 2, U'\u00E9'},
      {"\xE2\x80\x83", true, 3, U'\u2003'},
      {"\xF0\x9F\x98\x80", true, 4, U'\U0001F600'},
      {"\xC0\xAF", false, 1, kReplacementChar},          // overlong lead
      {"\xE0\x80\x80", false, 1, kReplacementChar},      // overlong three-byte
      {"\xED\xA0\x80", false, 1, kReplacementChar},      // surrogate
      {"\xF4\x90\x80\x80", false, 1, kReplacementChar},  // above U+10FFFF
      {"\xE2\x80", false, 2, kReplacementChar},          // truncated: maximal subpart
      {"\xE2\x80"
       "A",
       false, 2, kReplacementChar},
      {"\x80", false, 1, kReplacementChar},
      {"\xFF", false, 1, kReplacementChar},
  };
  for (const Case& c : cases) {
    const Utf8Unit unit = decode_utf8_at(c.bytes, 0);
    EXPECT_EQ(unit.valid, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(unit.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(unit.code_point, c.code_point) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(decode_utf8_at("", 0).length, 0u);
}

TEST(Utf16LittleEndian, DecodesPairsAndRefusesBrokenText) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    std::optional<std::string> text;
  } cases[] = {
      {"a\0\xe9\0"s, "a\xc3\xa9"},                // ASCII and Latin-1
      {"\x3d\xd8\x00\xde"s, "\xf0\x9f\x98\x80"},  // a surrogate pair
      {""s, ""},                                  // nothing
      {"a\0b"s, std::nullopt},                    // odd length
      {"\x3d\xd8"s, std::nullopt},                // high surrogate at the end
      {"\x00\xde\x61\x00"s, std::nullopt},        // low surrogate first
      {"\x3d\xd8\x61\x00"s, std::nullopt},        // high surrogate, no low one
  };
  for (const auto& c : cases) EXPECT_EQ(utf16le_to_utf8(c.bytes), c.text);
}

TEST(Utf8Decode, LossyAndLength) {
  EXPECT_EQ(utf8_lossy("a\xE2\x80z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_EQ(utf8_length("a\xC3\xA9\xF0\x9F\x98\x80\xFF"), 4u);
  EXPECT_EQ(utf8_prefix("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
  EXPECT_TRUE(is_valid_utf8("\xE4\xB8\xAD"));
  EXPECT_FALSE(is_valid_utf8("\xE4\xB8"));
  std::string out;
  append_utf8(out, U'\U0001F600');
  append_utf8(out, 0xD800);
  EXPECT_EQ(out, "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

// The scans over text (validity, length, prefixes) take each unit as the
// decoder does, whether it is a three-byte unit they read in place or one
// they hand to the decoder.
TEST(Utf8Decode, ScansMeasureUnitsAsTheDecoderDoes) {
  const std::string texts[] = {
      "\xE4\xB8\xAD\xEF\xBC\x8C\xEE\x80\x80\xEF\xBF\xBF",  // CJK, full width, private use
      "\xE4\xB8"
      "A\xE4",                                 // cut-off units before ASCII and at the end
      "\xED\xA0\x80\xE0\x80\x80\xE4\xB8\xAD",  // surrogate and overlong form beside CJK
      "a\xE4\xB8",
  };
  for (const std::string& text : texts) {
    std::vector<size_t> ends;
    bool valid = true;
    for (size_t pos = 0; pos < text.size();) {
      const Utf8Unit unit = decode_utf8_at(text, pos);
      valid = valid && unit.valid;
      pos += unit.length;
      ends.push_back(pos);
    }
    EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
    EXPECT_EQ(utf8_length(text), ends.size()) << testing::PrintToString(text);
    for (size_t k = 0; k < ends.size(); ++k)
      EXPECT_EQ(utf8_prefix(text, k + 1).size(), ends[k]) << testing::PrintToString(text);
  }
  // U+3000, the ideographic space, is three bytes read in place.
  EXPECT_EQ(collapse_unicode_whitespace("\xE4\xB8\xAD\xE3\x80\x80\xE3\x80\x80\xE6\x96\x87"),
            "\xE4\xB8\xAD \xE6\x96\x87");
  EXPECT_EQ(collapse_unicode_whitespace("\xE3\x80\x80\xE4\xB8\xAD\xE4\xB8 \xE3\x80\x80"),
            "\xE4\xB8\xAD\xE4\xB8");
  // A row of three-byte units inside a run is passed over whole: whatever
  // ends the row (white space of any width, a cut or ill-formed unit, the
  // text's end) is read as it would be on its own.
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\xE4\xB8\xAD\xE6\x96\x87 \t\xE5\xAD\x97", "\xE4\xB8\xAD\xE6\x96\x87 \xE5\xAD\x97"},
      {"\xE4\xB8\xAD\xE6\x96\x87\xC2\xA0\xC2\xA0\xE5\xAD\x97", "\xE4\xB8\xAD\xE6\x96\x87 \xE5\xAD\x97"},
      {"\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8", "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8"},
      {"\xE4\xB8\xAD\xE4\xB8\x41 \xE6\x96\x87", "\xE4\xB8\xAD\xE4\xB8" "A \xE6\x96\x87"},
      {"\n\xEF\xBC\x8C\xE4\xB8\xAD\xE3\x80\x82\xE6\x96\x87\xE2\x80\x83",
       "\xEF\xBC\x8C\xE4\xB8\xAD\xE3\x80\x82\xE6\x96\x87"},
      {"a\xE4\xB8\xAD\r\n\xE6\x96\x87" "b", "a\xE4\xB8\xAD \xE6\x96\x87" "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collapse_unicode_whitespace(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// Every three-byte unit with a lead byte of E0 to EF and any two bytes
// after it, then a fourth byte that must not matter: the value the
// decoder gives a well-formed unit led by E4 to E9, 0 for anything else.
TEST(Utf8Decode, CjkUnitsReadInOneLoadAsTheDecoderReadsThem) {
  for (unsigned b0 = 0xE0; b0 <= 0xEF; ++b0) {
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      for (unsigned b2 = 0; b2 < 256; ++b2) {
        const unsigned char bytes[] = {
            static_cast<unsigned char>(b0), static_cast<unsigned char>(b1),
            static_cast<unsigned char>(b2), static_cast<unsigned char>(b1 ^ b2)};
        const Utf8Unit unit =
            decode_utf8_at(std::string_view(reinterpret_cast<const char*>(bytes), 3), 0);
        const char32_t expected =
            b0 >= 0xE4 && b0 <= 0xE9 && unit.valid && unit.length == 3 ? unit.code_point : 0;
        if (cjk_unit_at(bytes) != expected) {
          ADD_FAILURE() << std::hex << b0 << ' ' << b1 << ' ' << b2;
          return;
        }
      }
    }
  }
}

// A run of ideographs measured eight units at a time ends where one
// measured a unit at a time does, with the same starts, in texts of
// ideographs and the extension before them, broken by what ends a run
// (their neighbours led by E3 and EA, ASCII, a stray continuation, a unit
// cut off) at every place, and cut anywhere.
TEST(Utf8Decode, CjkRunsEndWhereTheyEndUnitByUnit) {
  const std::vector<std::string> pieces = {"文", "字", "䀀", "鿿", "。", "ꀀ", "a",
                                           "\x80", "\xE6\x96", "\xE4\x80\x7F"};
  std::mt19937 rng(11);
  for (int t = 0; t < 4000; ++t) {
    std::string text;
    for (size_t k = rng() % 40; k > 0; --k)
      text += pieces[rng() % 8 == 0 ? rng() % pieces.size() : rng() % 4];
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t pos = 0; pos < text.size(); pos += 1 + rng() % 5) {
      std::vector<size_t> by_unit(text.size() + 9, 0), at_once(text.size() + 9, 0);
      const size_t end = cjk_run_end_by_unit(bytes, pos, text.size(), by_unit.data());
      ASSERT_EQ(cjk_run_end(bytes, pos, text.size(), at_once.data()), end) << text << ' ' << pos;
      ASSERT_EQ(cjk_run_end(bytes, pos, text.size()), end) << text << ' ' << pos;
      const auto units = static_cast<long>((end - pos) / 3);
      ASSERT_TRUE(std::equal(by_unit.begin(), by_unit.begin() + units, at_once.begin()));
    }
  }
}

TEST(FindBytes, FindsWhatFindFinds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"中文，第一章。第一", "第一"},
      {"中文，第一章。", "章。"},
      {"中文", "中文中"},
      {"abcabd", "abd"},
      {"aaab", "aab"},
      {"abc", ""},
      {"", ""},
      {"", "a"},
      {"abc", "c"},
  };
  for (const auto& [text, part] : cases)
    EXPECT_EQ(find_bytes(text, part), text.find(part)) << text << " / " << part;
  const std::string zeros("a\0b\0c", 5);
  EXPECT_EQ(find_bytes(zeros, std::string_view("\0c", 2)), 3u);
}

TEST(UnicodeTrim, TrimsOnlyWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"  a b  ", "a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},  // ideographic space, no-break space
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},                           // zero-width space is not white space
      {"\xFF a \xFF", "\xFF a \xFF"},  // invalid bytes stay
      {" \xE2\x80", "\xE2\x80"},       // truncated tail kept, no crash
      {"a\xE2\x80\xA8", "a"},          // line separator
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << testing::PrintToString(c.in);
  }
  EXPECT_TRUE(is_blank(" \xE2\x80\x83"));
  EXPECT_FALSE(is_blank(" x"));
}

TEST(TrimmedOrNone, NoneForNoTextAndForBlankText) {
  EXPECT_EQ(trimmed_or_none(std::nullopt), std::nullopt);
  EXPECT_EQ(trimmed_or_none(" \xE2\x80\x83\n"), std::nullopt);
  EXPECT_EQ(trimmed_or_none(std::optional<std::string>(" a b ")), "a b");
  EXPECT_EQ(trimmed_or_none(std::string("x")), "x");
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(ascii_lower("AZaz09@[`{ \xC3\x89"), "azaz09@[`{ \xC3\x89");
  EXPECT_TRUE(ascii_iequals("ComicInfo.XML", "comicinfo.xml"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_FALSE(ascii_iequals("[", "{"));
}

TEST(UnicodeSplit, SplitsAtRunsOfWhiteSpace) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_whitespace(""), Words{});
  EXPECT_EQ(split_unicode_whitespace(" \n "), Words{});
  EXPECT_EQ(split_unicode_whitespace(" a\t\tb\xE2\x80\x83"
                                     "c "),
            (Words{"a", "b", "c"}));
  EXPECT_EQ(split_unicode_whitespace("\xFF\xFF x"), (Words{"\xFF\xFF", "x"}));
  EXPECT_EQ(collapse_unicode_whitespace(" a  b\n\nc "), "a b c");
}

TEST(UnicodeCollapseAndLowercase, AsciiAndOtherTextAlike) {
  struct Case {
    std::string text;
    std::string collapsed;
    std::string lowered;  // of the collapsed text
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {" \t\r\n ", "", ""},
      {"  Hello   World\n", "Hello World", "hello world"},
      {"A\xE2\x80\x83"
       "B\xC2\xA0"
       "C",
       "A B C", "a b c"},
      {"\xC3\x89T\xC3\x89 Stra\xC3\x9F"
       "E",
       "\xC3\x89T\xC3\x89 Stra\xC3\x9F"
       "E",
       "\xC3\xA9t\xC3\xA9 stra\xC3\x9F"
       "e"},
      {"\xFF  A", "\xFF A", "\xEF\xBF\xBD a"},
      {"ΣΑΣ x", "ΣΑΣ x", "σας x"},
      {"Chapter 第一章，ABC。", "Chapter 第一章，ABC。", "chapter 第一章，abc。"},
      // Full-width capitals and a cut-off ideograph beside Chinese.
      {"中文ＡＢ", "中文ＡＢ", "中文ａｂ"},
      {"中\xE6\x96", "中\xE6\x96", "中\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (auto word : split_unicode_whitespace(c.text))
      joined += (joined.empty() ? "" : " ") + std::string(word);
    EXPECT_EQ(collapse_unicode_whitespace(c.text), joined) << c.text;
    EXPECT_EQ(joined, c.collapsed) << c.text;
    EXPECT_EQ(unicode_lowercase(joined), c.lowered) << c.text;
  }
}

// Around and through U+3000..U+9FFF and the full-width forms, after
// capitals, each character is lowered as ICU lowers it: all of a range
// together, and each on its own beside ASCII and Chinese.
TEST(UnicodeLowercase, ChineseAndItsNeighboursLowerAsIcuLowersThem) {
  const auto icu_lowered = [](const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
  };
  for (const auto& [from, to] : {std::pair{0x2C00u, 0x2FFFu}, std::pair{0x3000u, 0x9FFFu},
                                 std::pair{0xA000u, 0xA7FFu}, std::pair{0xF900u, 0xFFFFu}}) {
    std::string text;
    for (char32_t c = from; c <= to; ++c) {
      text += "Q";
      append_utf8(text, c);
      std::string alone = "Q\xE4\xB8\xAD";
      append_utf8(alone, c);
      ASSERT_EQ(unicode_lowercase(alone), icu_lowered(alone)) << std::hex << uint32_t{c};
    }
    EXPECT_EQ(unicode_lowercase(text), icu_lowered(text)) << std::hex << from;
  }
}

// Whether a lower case holds another, on each side: text ICU would only
// copy, with and without capitals, and text it lowers (a final sigma, full
// width capitals, ill-formed UTF-8), as finding the one lower case in the
// other says.
TEST(UnicodeLowercase, ContainsAsTheLowerCasesDo) {
  struct Case {
    std::string text;
    std::string part;
    bool contains;
  };
  const Case cases[] = {
      {"中文，第一章。", "第一章", true},
      {"中文，第一章。", "第二章", false},
      {"Chapter 第一章", "chapter 第一", true},
      {"chapter 第一章", "CHAPTER", true},
      {"中文ＡＢ", "ａｂ", true},
      {"中文ａｂ", "ＡＢ", true},
      {"ΣΑΣ x", "σας", true},
      {"ΣΑΣ x", "σασ", false},
      {"Stra\xC3\x9F" "e", "STRASSE", false},
      {"中\xE6\x96 x", "\xEF\xBF\xBD x", true},
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.part);
    EXPECT_EQ(lowercase_contains(c.text, c.part), c.contains);
    EXPECT_EQ(lowercase_contains(c.text, c.part),
              unicode_lowercase(c.text).find(unicode_lowercase(c.part)) != std::string::npos);
  }
}

}  // namespace
}  // namespace bq
