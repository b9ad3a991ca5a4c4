/*
 * Checks label lookup, decoding and windows-1252 encoding against fixed byte strings. Decoders
 * return UTF-8, so the expected text is spelled as UTF-8 bytes in hex escapes. Encodings without
 * an accessor of their own are fetched by label first, and the result is passed to the decoder.
 */
#include "formats/text/encoding.h"

#include <gtest/gtest.h>

namespace bq::formats::text {
namespace {

TEST(EncodingLabelTest, LabelsResolveByTheStandardsTable) {
  struct Case {
    const char* label;
    const char* name;
  };
  const Case cases[] = {
      {"utf-8", "UTF-8"},
      {" UTF8\t", "UTF-8"},
      {"latin1", "windows-1252"},
      {"ISO-8859-1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"utf-16", "UTF-16LE"},
      {"gb2312", "GBK"},
      {"GB18030", "gb18030"},
      {"big5-hkscs", "Big5"},
      {"koi8-r", "KOI8-R"},
      {"iso-2022-kr", "replacement"},
      {"x-sjis", "Shift_JIS"},
  };
  for (const Case& c : cases) {
    const Encoding* e = encoding_for_label(c.label);
    // Ends the test on an unknown label, because the next check dereferences the pointer.
    ASSERT_NE(e, nullptr) << c.label;
    EXPECT_EQ(e->name, c.name) << c.label;
  }
  EXPECT_EQ(encoding_for_label("bogus"), nullptr);
  // White space is dropped around a label, not inside it.
  EXPECT_EQ(encoding_for_label("utf 8"), nullptr);
  EXPECT_EQ(encoding_for_label(""), nullptr);
}

TEST(EncodingDecodeTest, LegacyEncodingsDecodeWithReplacement) {
  const Encoding& cp1252 = windows1252_encoding();
  // 0x80 becomes U+20AC, while 0x81 becomes the control character U+0081 and not U+FFFD.
  EXPECT_EQ(decode_without_bom(cp1252, "Caf\xE9 \x80\x81"), "Caf\xC3\xA9 \xE2\x82\xAC\xC2\x81");
  EXPECT_EQ(decode_without_bom(*encoding_for_label("windows-1251"), "\xCF\xF0\xE8"),
            "\xD0\x9F\xD1\x80\xD0\xB8");
  EXPECT_EQ(decode_without_bom(*encoding_for_label("koi8-r"), "\xF0\xD2\xC9"),
            "\xD0\x9F\xD1\x80\xD0\xB8");
  // A lead byte without its trail byte is malformed.
  EXPECT_EQ(decode_without_bom(*encoding_for_label("gbk"), "\xD6\xD0\xCE"),
            "\xE4\xB8\xAD\xEF\xBF\xBD");
  // Three bytes give a single U+FFFD, and empty input gives nothing.
  EXPECT_EQ(decode_without_bom(*encoding_for_label("replacement"), "abc"), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_without_bom(*encoding_for_label("replacement"), ""), "");
  // Bytes from 0x80 map to U+F780 upwards; ASCII is unchanged.
  EXPECT_EQ(decode_without_bom(*encoding_for_label("x-user-defined"), "a\x80"), "a\xEF\x9E\x80");
}

TEST(EncodingDecodeTest, Utf16HandlesSurrogatesAndOddLength) {
  // The explicit length keeps the embedded NULs. 3D D8 00 DE is the pair D83D DE00, which is
  // U+1F600.
  EXPECT_EQ(decode_without_bom(utf16le_encoding(), std::string("a\0\x3D\xD8\x00\xDE", 6)),
            "a\xF0\x9F\x98\x80");
  // The unpaired D83D is replaced alone and the following "a" survives. The literal is split
  // because "a" would otherwise extend the hex escape.
  EXPECT_EQ(decode_without_bom(utf16be_encoding(), std::string("\xD8\x3D\x00"
                                                               "a",
                                                               4)),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(decode_without_bom(utf16le_encoding(), std::string("a\0b", 3)), "a\xEF\xBF\xBD");
}

TEST(EncodingDecodeTest, BomSniffOverridesTheGivenEncoding) {
  EXPECT_EQ(decode_with_bom_sniff(windows1252_encoding(), "\xEF\xBB\xBF\xC3\xA9"), "\xC3\xA9");
  // FF FE selects UTF-16LE, so 61 00 reads as one "a" despite the UTF-8 argument.
  EXPECT_EQ(decode_with_bom_sniff(utf8_encoding(), std::string("\xFF\xFE"
                                                               "a\0",
                                                               4)),
            "a");
  EXPECT_EQ(decode_without_bom(utf8_encoding(),
                               "\xEF\xBB\xBF"
                               "a"),
            "\xEF\xBB\xBF"
            "a");
}

TEST(EncodingEncodeTest, Windows1252EncoderRefusesUnmappableCharacters) {
  EXPECT_EQ(encode_windows1252("Caf\xC3\xA9 \xE2\x82\xAC"), std::string("Caf\xE9 \x80"));
  EXPECT_EQ(encode_windows1252("\xC2\x81"), std::string("\x81"));
  EXPECT_EQ(encode_windows1252("\xE4\xB8\xAD"), std::nullopt);
}

}  // namespace
}  // namespace bq::formats::text
