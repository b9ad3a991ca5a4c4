/*
 * Checks the choice of encoding and the decoding separately: a table compares sniffed_name()
 * strings, and a second test decodes small documents, down to an unknown label, which the strict
 * function reports and the lossy one reads as UTF-8.
 */
#include "formats/xml/xml_encoding.h"

#include <gtest/gtest.h>

namespace bq::formats::xml {
namespace {

std::string sniffed_name(std::string_view bytes) {
  auto s = sniff_xml_encoding(bytes);
  if (!s) return "unresolved:" + s.error().message;
  return std::string(s->encoding->name) + "/" + std::to_string(s->bom_length);
}

TEST(XmlEncodingTest, SniffsMarkThenDeclaration) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Expected values give the encoding's name and the mark's length. In the last row 600 spaces
  // push the declaration past the 512 bytes searched, so the UTF-8 default applies; latin1 is a
  // label of windows-1252 in the Encoding Standard.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>", "windows-1251/0"},
      {"<?XML VERSION=\"1.0\" ENCODING='KOI8-R'?>", "KOI8-R/0"},
      {"<?xml version=\"1.0\" encoding = \"utf-8\" ?>", "UTF-8/0"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?>", "UTF-8/3"},
      {"\xFF\xFE<\0?\0", "UTF-16LE/2"},
      {"<?xml version=\"1.0\" myencoding=\"x\" encoding=\"koi8-r\"?>", "KOI8-R/0"},
      {"<?xml version=\"1.0\" encoding=\"bogus\"?>", "unresolved:bogus"},
      {"<?xml version=\"1.0\" encoding=\"windows-1251?>", "windows-1251/0"},
      {"<!-- c --><?xml version=\"1.0\" encoding=\"koi8-r\"?>", "UTF-8/0"},
      {"  \n<?xml encoding=\"latin1\"?>", "windows-1252/0"},
      {"<?xml version=\"1.0\" encoding?>", "UTF-8/0"},
      {"<?xml version=\"1.0\" encoding=koi8-r?>", "UTF-8/0"},
      {"<?xmlfoo encoding=\"koi8-r\"?>", "UTF-8/0"},
      {std::string(600, ' ') + "<?xml encoding=\"koi8-r\"?>", "UTF-8/0"},
  };
  for (const Case& c : cases) EXPECT_EQ(sniffed_name(c.bytes), c.expected) << c.bytes;
  EXPECT_EQ(declared_xml_encoding("<?xml encoding='Windows-1251'?>"), "Windows-1251");
}

TEST(XmlEncodingTest, DecodesWholeDocuments) {
  EXPECT_EQ(decode_xml_bytes("<?xml version='1.0' encoding='windows-1251'?><t>\xCF\xF0\xE8</t>"),
            "<?xml version='1.0' encoding='windows-1251'?><t>\xD0\x9F\xD1\x80\xD0\xB8</t>");
  // The explicit length of 10 counts the NUL halves of the UTF-16 units, at which a plain string
  // conversion would stop.
  const std::string le("\xFF\xFE<\0a\0/\0>\0", 10);
  EXPECT_EQ(decode_xml_bytes(le), "<a/>");
  EXPECT_EQ(decode_xml_bytes("<a>\xFF</a>"), "<a>\xEF\xBF\xBD</a>");
  EXPECT_EQ(decode_xml_bytes("<?xml encoding=\"bogus\"?>"), tl::unexpected(Error("bogus")));
  EXPECT_EQ(decode_xml_bytes_lossy("<?xml encoding=\"bogus\"?>\xFF"),
            "<?xml encoding=\"bogus\"?>\xEF\xBF\xBD");
  // The Encoding Standard maps this label to its replacement encoding, which turns non-empty input
  // into a single U+FFFD.
  EXPECT_EQ(decode_xml_bytes("<?xml encoding=\"iso-2022-kr\"?>"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace bq::formats::xml
