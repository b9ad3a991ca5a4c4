#include "formats/archive/entry_name.h"

#include <gtest/gtest.h>

namespace bq::formats::archive {
namespace {

TEST(EntryNameTest, NormalizeEntryName) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"OEBPS//./x.html", "OEBPS/x.html"},
      {"OEBPS\\x.html", "OEBPS/x.html"},
      {"images/", "images/"},
      {"./images//", "images/"},
      {"./", ""},
      {"", ""},
      {"./OEBPS/../x", std::nullopt},
      {"..", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\etc", std::nullopt},
      {"C:x", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
      {"..a/b..", "..a/b.."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_entry_name(c.in), c.out) << c.in;
  }
}

TEST(EntryNameTest, CheckEntryName) {
  struct Case {
    std::string_view name;
    bool ok;
  };
  const Case cases[] = {
      {"OEBPS/x.html", true},   {"a//b", true},
      {"dir/", true},           {"", false},
      {"OEBPS\\x.html", false}, {"/abs", false},
      {"C:/x", false},          {"./x", false},
      {"a/../b", false},        {"..", false},
      {"a/.", false},           {std::string_view("a\0", 2), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_entry_name(c.name, c.name.size(), 8192), c.ok) << c.name;
  }
  EXPECT_TRUE(check_entry_name("abcd", 4, 4));
  EXPECT_FALSE(check_entry_name("abcd", 5, 4));
}

TEST(EntryNameTest, DecodeEntryName) {
  EXPECT_EQ(decode_entry_name("plain.txt", 0), "plain.txt");
  // Code page 437 without the UTF-8 flag.
  EXPECT_EQ(decode_entry_name("\x80\xE1\xFF", 0), "\u00C7\u00DF\u00A0");
  // Without the flag, as Info-ZIP's zip writes them: valid UTF-8 is read as
  // UTF-8, anything else wholly as code page 437.
  struct Case {
    std::string_view raw;
    std::string_view name;
  };
  const Case unflagged[] = {
      {"OEBPS/\xE7\xAB\xA0\xE8\x8A\x82\xE4\xB8\x80.xhtml", "OEBPS/\u7AE0\u8282\u4E00.xhtml"},
      {"caf\xC3\xA9 au lait.css", "caf\u00E9 au lait.css"},
      {"cafe\xCC\x81.xhtml", "cafe\u0301.xhtml"},
      {"caf\x82.txt", "caf\u00E9.txt"},
      // Valid UTF-8 pieces do not make a name UTF-8 when another byte is not.
      {"\xC3\xA9\x82", "\u251C\u2310\u00E9"},
      // Overlong and surrogate forms are not valid UTF-8.
      {"\xC0\xAF", "\u2514\u00BB"},
      {"\xED\xA0\x80", "\u03C6\u00E1\u00C7"},
  };
  for (const Case& c : unflagged) EXPECT_EQ(decode_entry_name(c.raw, 0), c.name) << c.raw;
  // The same bytes with the flag are invalid UTF-8.
  EXPECT_EQ(decode_entry_name("a\x80z", 0x0800), "a\uFFFDz");
  EXPECT_EQ(decode_entry_name("\xC3\xA9", 0x0800), "\u00E9");
  // A truncated sequence is one replacement, the next byte kept.
  EXPECT_EQ(decode_entry_name("\xE4\xB8x", 0x0800), "\uFFFDx");
  EXPECT_EQ(decode_entry_name("\xED\xA0\x80", 0x0800), "\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace bq::formats::archive
