#include "formats/text/text_source.h"

#include <gtest/gtest.h>

#include <fstream>

namespace bq::formats::text {
namespace {

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

const char kGbk[] =
    "\xCE\xD2\xC3\xC7\xB5\xC4\xCA\xE9\xBC\xAE\xD4\xDA\xD5\xE2\xC0\xEF\xA1\xA3\xD5\xE2\xCA\xC7\xD2"
    "\xBB"
    "\xB8\xF6\xBC\xF2\xB5\xA5\xB5\xC4\xD6\xD0\xCE\xC4\xCE\xC4\xB1\xBE\xA3\xAC\xD3\xC3\xC0\xB4\xB2"
    "\xE2"
    "\xCA\xD4\xB1\xE0\xC2\xEB\xB5\xC4\xBC\xEC\xB2\xE2\xBA\xCD\xBD\xE2\xC2\xEB\xB9\xA6\xC4\xDC\xA1"
    "\xA3"
    "\xBD\xF1\xCC\xEC\xCC\xEC\xC6\xF8\xBA\xDC\xBA\xC3\xA3\xAC\xCE\xD2\xC3\xC7\xC8\xA5\xB9\xAB\xD4"
    "\xB0"
    "\xC9\xA2\xB2\xBD\xB0\xC9\xA1\xA3";
const char kGbkText[] =
    "我们的书籍在这里。这是一个简单的中文文本，用来测试编码的检测和解码功能。今天天气很好，我们去公"
    "园散步吧。";

const char kBig5[] =
    "\xA7\xDA\xAD\xCC\xAA\xBA\xAE\xD1\xC4\x79\xA6\x62\xB3\x6F\xB8\xCC\xA1\x43\xB3\x6F\xAC\x4F\xA4"
    "\x40"
    "\xAD\xD3\xC2\xB2\xB3\xE6\xAA\xBA\xA4\xA4\xA4\xE5\xA4\xE5\xA5\xBB\xA1\x41\xA5\xCE\xA8\xD3\xB4"
    "\xFA"
    "\xB8\xD5\xBD\x73\xBD\x58\xAA\xBA\xC0\xCB\xB4\xFA\xA9\x4D\xB8\xD1\xBD\x58\xA5\x5C\xAF\xE0\xA1"
    "\x43"
    "\xA4\xB5\xA4\xD1\xA4\xD1\xAE\xF0\xAB\xDC\xA6\x6E\xA1\x41\xA7\xDA\xAD\xCC\xA5\x68\xA4\xBD\xB6"
    "\xE9"
    "\xB4\xB2\xA8\x42\xA7\x61\xA1\x43";
const char kBig5Text[] =
    "我們的書籍在這裡。這是一個簡單的中文文本，用來測試編碼的檢測和解碼功能。今天天氣很好，我們去公"
    "園散步吧。";

TEST(DecodeTextSourceTest, MarksAndUtf16Pattern) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"\xFF\xFE", ""},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},
      {std::string("\xFE\xFF\0h\0i", 6), "hi"},
      // Six bytes are never taken as UTF-16 without a mark.
      {utf16le("abc"), utf16le("abc")},
      {utf16le("abcdefghijklmnop"), "abcdefghijklmnop"},
      {std::string("\0a\0b\0c\0d", 8), "abcd"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text_source(c.input), c.expected);
}

// A UTF-32 text read by the UTF-16 mark its own begins with came out with
// a U+FFFD after every letter. Its mark is read first; what is no code
// point becomes U+FFFD.
TEST(DecodeTextSourceTest, Utf32ByItsMark) {
  const auto le = [](std::u32string_view text) {
    std::string out("\xFF\xFE\0\0", 4);
    for (char32_t c : text)
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((c >> (8 * k)) & 0xFF));
    return out;
  };
  const auto be = [](std::u32string_view text) {
    std::string out("\0\0\xFE\xFF", 4);
    for (char32_t c : text)
      for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>((c >> (8 * k)) & 0xFF));
    return out;
  };
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {le(U"Chapter 1 \u732B \U0001F600"), "Chapter 1 \u732B \U0001F600"},
      {be(U"Chapter 1 \u732B \U0001F600"), "Chapter 1 \u732B \U0001F600"},
      {le(U"a\U00110000b"), "a\uFFFDb"},
      {le(U"a") + "\x01", "a\uFFFD"},
      {std::string("\xFF\xFE\0\0", 4), ""},
      {std::string("\xFF\xFEh\0i\0", 6), "hi"},  // UTF-16, its first letter not NUL
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_source(c.input), c.expected);
  EXPECT_TRUE(text_source_needs_decoding(be(U"x")));
}

TEST(DecodeTextSourceTest, ChineseLegacyEncodingsAreDetected) {
  EXPECT_EQ(decode_text_source(kGbk), kGbkText);
  EXPECT_EQ(decode_text_source(kBig5), kBig5Text);
}

std::string utf16(std::u16string_view text, bool little) {
  std::string out;
  for (char16_t u : text) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? lo : hi;
    out += little ? hi : lo;
  }
  return out;
}

// UTF-16 without a mark in a script whose code units hold no zero byte
// came out as mojibake (Chinese as a legacy encoding's letters) or as
// control characters (Cyrillic, every byte of it below 0x80, read as UTF-8);
// so did an EBCDIC text, read as accented Latin letters. Each is decoded;
// texts in other encodings, whose bytes might pass for either in part, keep
// the reading they had.
TEST(DecodeTextSourceTest, Utf16WithoutMarkAndEbcdic) {
  const std::u16string chinese = u"春眠不觉晓，处处闻啼鸟。\n夜来风雨声，花落知多少。\n";
  const std::u16string japanese = u"吾輩は猫である。名前はまだ無い。\n";
  const std::u16string russian = u"Мой дядя самых честных правил,\nКогда не в шутку занемог.\n";
  const std::string ebcdic =
      "\xc3\x81\x93\x93\x40\x94\x85\x40\xc9\xa2\x88\x94\x81\x85\x93\x4b\x40\xe2\x96\x94\x85\x40"
      "\xa8\x85\x81\x99\xa2\x40\x81\x87\x96\x6b\x25\x95\x85\xa5\x85\x99\x40\x94\x89\x95\x84\x40"
      "\x88\x96\xa6\x40\x93\x96\x95\x87\x40\x97\x99\x85\x83\x89\xa2\x85\x93\xa8\x4b\x25";
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {utf16(chinese, true), "春眠不觉晓，处处闻啼鸟。\n夜来风雨声，花落知多少。\n"},
      {utf16(chinese, false), "春眠不觉晓，处处闻啼鸟。\n夜来风雨声，花落知多少。\n"},
      {utf16(japanese, true), "吾輩は猫である。名前はまだ無い。\n"},
      {utf16(russian, true), "Мой дядя самых честных правил,\nКогда не в шутку занемог.\n"},
      {utf16(russian, false), "Мой дядя самых честных правил,\nКогда не в шутку занемог.\n"},
      {ebcdic, "Call me Ishmael. Some years ago,\nnever mind how long precisely.\n"},
      // The mainframe's new-line control ends a line as its line feed does.
      {"\xc8\x89\x6b\x40\xc2\x96\x82\x5a\x15\x7f\xe8\x85\xa2\x6f\x7f", "Hi, Bob!\n\"Yes?\""},
      // Legacy text, whose bytes hold spaces and line ends, is never EBCDIC.
      {kGbk, kGbkText},
      {"\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2\n\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2\n",
       "Привет, мир\nПривет, мир\n"},
      // Bytes with a NUL that read as no script stay as they were.
      {std::string("\x01\x02\x03\x00\x05\x06\x07\x08", 8),
       std::string("\x01\x02\x03\x00\x05\x06\x07\x08", 8)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_source(c.input), c.expected);
    EXPECT_TRUE(text_source_needs_decoding(c.input) || c.input == c.expected);
  }
}

TEST(DecodeTextSourceTest, SingleByteGuessYieldsToMostlyValidUtf8) {
  // Four accented letters in windows-1252: no valid non-ASCII UTF-8 run.
  const std::string cp1252 = "Le caf\xE9 du march\xE9 \xE9tait tr\xE8s anim\xE9 ce matin-l\xE0.";
  const std::string decoded = decode_text_source(cp1252);
  EXPECT_NE(decoded.find("caf\xC3\xA9"), std::string::npos) << decoded;
  EXPECT_EQ(decoded.find("\xEF\xBF\xBD"), std::string::npos);

  // UTF-8 with many accented letters and one stray byte.
  std::string utf8 =
      "\xC3\xA9t\xC3\xA9 \xC3\xA0 l'h\xC3\xB4tel, d\xC3\xA9j\xC3\xA0 vu, tr\xC3\xA8s "
      "\xC3\xA9l\xC3\xA9gant \xE9 fin";
  const std::string repaired = decode_text_source(utf8);
  EXPECT_NE(repaired.find("\xC3\xA9t\xC3\xA9"), std::string::npos) << repaired;
  std::size_t replacements = 0;
  for (std::size_t p = repaired.find("\xEF\xBF\xBD"); p != std::string::npos;
       p = repaired.find("\xEF\xBF\xBD", p + 1)) {
    ++replacements;
  }
  EXPECT_EQ(replacements, 1u);
}

TEST(DecodeTextSourceTest, FewHighBytesDecodeAsUtf8WithReplacement) {
  EXPECT_EQ(decode_text_source("plain \xFF text \xFE here"),
            "plain \xEF\xBF\xBD text \xEF\xBF\xBD here");
}

TEST(TextSourceNeedsDecodingTest, Cases) {
  EXPECT_FALSE(text_source_needs_decoding(""));
  EXPECT_FALSE(text_source_needs_decoding("plain text \xC3\xA9"));
  EXPECT_FALSE(text_source_needs_decoding(utf16le("abc")));
  EXPECT_TRUE(text_source_needs_decoding(utf16le("abcd")));
  EXPECT_TRUE(text_source_needs_decoding("\xEF\xBB\xBFx"));
  EXPECT_TRUE(text_source_needs_decoding("\xFE\xFF"));
  EXPECT_TRUE(text_source_needs_decoding(kGbk));
}

TEST(ReadTextSourceTest, ReadsAndReportsMissingFiles) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "bq_text_source.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBFhello";
  }
  auto text = read_text_source(path);
  ASSERT_TRUE(text) << text.error().chain();
  EXPECT_EQ(*text, "hello");
  std::filesystem::remove(path);
  auto missing = read_text_source(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "cannot read " + path.string());
  ASSERT_TRUE(missing.error().cause);
  EXPECT_EQ(missing.error().cause->sys_errno, ENOENT);
}

}  // namespace
}  // namespace bq::formats::text
