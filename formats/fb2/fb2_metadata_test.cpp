/*
 * Checks the metadata reader against small books written to a temporary directory or passed as
 * text. The expected strings fix how author names are joined, how inline markup and character
 * references turn into text, and which binary becomes the cover. The error cases pin messages and
 * codes for input that is absent, not an archive, malformed or too large, so rewording an error in
 * the reader breaks these tests.
 */
#include "formats/fb2/fb2_metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testing/archive/zip_writer.h"

namespace bq::formats::fb2 {
namespace {

namespace zt = archive::testing;
using ::testing::HasSubstr;

// The odd entries each have a job: a nickname stands before a first name, a blank author and a
// blank title must be passed over, and the document-info author must not be listed. The binary
// other.png comes first so that the cover has to be found by its id, and the cover's Base64 is
// broken across two lines.
constexpr std::string_view kBook = R"(<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" xmlns:l="http://www.w3.org/1999/xlink">
<description>
 <title-info>
  <author><nickname>Ghost</nickname><first-name>Ann</first-name></author>
  <author><first-name> Ann </first-name><last-name>Lee</last-name></author>
  <author><middle-name>M</middle-name><last-name>Kay</last-name></author>
  <author><first-name>  </first-name></author>
  <book-title>   </book-title>
  <book-title>Tom&amp;<emphasis>Jerry</emphasis></book-title>
  <annotation><p>About it.</p></annotation>
  <coverpage><image l:href="#cover.jpg"/></coverpage>
 </title-info>
 <document-info><author><nickname>Maker</nickname></author></document-info>
 <publish-info><publisher>Quay Press</publisher></publish-info>
</description>
<body><section><p>x</p></section></body>
<binary id="other.png" content-type="image/png">AAAA</binary>
<binary id="cover.jpg">/9j/
 4AAQ</binary>
</FictionBook>)";

TEST(Fb2Metadata, DescriptionAuthorsAndCover) {
  zt::TempDir dir;
  const auto meta = read_fb2_metadata(dir.write("b.fb2", zt::to_bytes(kBook)));
  ASSERT_TRUE(meta) << meta.error().chain();
  // The space after "&" comes from the start of the inline emphasis element; the source text has
  // none there.
  EXPECT_EQ(meta->title, "Tom& Jerry");
  EXPECT_EQ(meta->author, "Ghost, Ann Lee, M Kay");
  EXPECT_EQ(meta->publisher, "Quay Press");
  EXPECT_EQ(meta->description, "About it.");
  ASSERT_TRUE(meta->cover_bytes);
  EXPECT_EQ(meta->cover_mime, "image/jpeg");
  // Eight digits, four on each side of the line break, give 8 / 4 * 3 = 6 bytes.
  EXPECT_EQ(*meta->cover_bytes, (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}));
}

// Characters written as references (the five of XML and numeric ones) are
// kept in every field, the author's names too: they were dropped, so
// "Tom &amp; Jerry" read "Tom   Jerry" and "Fran&#231;ois" "Franois".
TEST(Fb2Metadata, ReferencesStandForTheirCharacters) {
  constexpr std::string_view kRefs = R"(<?xml version="1.0" encoding="UTF-8"?>
<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">
<description><title-info>
  <author><first-name>Fran&#231;ois</first-name><last-name>O&apos;Brien &amp; Sons</last-name></author>
  <book-title>Tom &amp; Jerry &lt;3 caf&#xE9;</book-title>
  <annotation><p>Rock &amp; roll</p></annotation>
 </title-info>
 <publish-info><publisher>A &amp; B</publisher></publish-info>
</description><body><section><p>x</p></section></body></FictionBook>)";
  zt::TempDir dir;
  const auto meta = read_fb2_metadata(dir.write("r.fb2", zt::to_bytes(kRefs)));
  ASSERT_TRUE(meta) << meta.error().chain();
  EXPECT_EQ(meta->title, "Tom & Jerry <3 caf\u00e9");
  EXPECT_EQ(meta->author, "Fran\u00e7ois O'Brien & Sons");
  EXPECT_EQ(meta->publisher, "A & B");
  EXPECT_EQ(meta->description, "Rock & roll");
}

TEST(Fb2Metadata, CoverNeedsCanonicalBase64) {
  const std::string broken =
      "<FictionBook><coverpage><image href=\"#c.png\"/></coverpage>"
      "<binary id=\"c.png\">AAA=A</binary></FictionBook>";
  // A digit follows the padding here, so the binary does not decode and no cover is returned.
  EXPECT_FALSE(read_fb2_cover(broken));
  // Two digits carry 12 bits: 8 for the byte 0x41 and 4 left over, which must be zero. Q ends in
  // four zero bits, while the R of the next case ends in a one.
  EXPECT_EQ(decode_base64_strict("QQ=="), (std::vector<std::uint8_t>{'A'}));
  EXPECT_FALSE(decode_base64_strict("QR=="));  // stray bits
  // One digit holds 6 bits, too few for a byte.
  EXPECT_FALSE(decode_base64_strict("Q==="));
  EXPECT_FALSE(decode_base64_strict("QQ=A"));
  // The href has no leading "#" here and must still match the id. The bytes decode to "ABC", which
  // is no PNG signature, so the type can come only from the .png name.
  const std::string png =
      "<FictionBook><coverpage><image href=\"c.png\"/></coverpage>"
      "<binary id=\"c.png\">QUJD</binary></FictionBook>";
  const auto cover = read_fb2_cover(png);
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->mime, "image/png");
}

TEST(Fb2Metadata, FbzAndErrors) {
  zt::TempDir dir;
  // The directory entry comes first and its name ends in .fb2 too, so the search has to pass it
  // over and then accept the file's upper-case extension.
  const auto zip =
      zt::ZipWriter().add_directory("x.fb2/").add_deflated("BOOK.FB2", std::string(kBook)).finish();
  const auto fbz = read_fbz_metadata(dir.write("b.fbz", zip.bytes));
  ASSERT_TRUE(fbz) << fbz.error().chain();
  EXPECT_EQ(fbz->title, "Tom& Jerry");

  const auto dir_only = zt::ZipWriter().add_directory("x.fb2/").finish();
  EXPECT_EQ(read_fbz_metadata(dir.write("d.fbz", dir_only.bytes)).error().display(),
            "FBZ archive does not contain an FB2 file");
  EXPECT_THAT(read_fbz_metadata(dir.write("e.fbz", zt::to_bytes("junk"))).error().display(),
              HasSubstr("cannot open FBZ zip: "));
  EXPECT_THAT(read_fb2_metadata(dir.path() / "missing.fb2").error().display(),
              HasSubstr("cannot stat FB2 for metadata: "));

  // A document whose text cannot be read is not a book, though its description reads.
  const std::string whole(kBook);
  // The first document is cut inside the section start tag, after a complete description. The
  // second is given its length, 14, because the zero byte in it would otherwise end the literal.
  // The third closes an element that is not open.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"cut.fb2", whole.substr(0, whole.find("<body>") + 12)},
           {"mobi.fb2", std::string("BOOKMOBI\0\x01</\x02\xff", 14)},
           {"tags.fb2", "<FictionBook><description></title-info></FictionBook>"}}) {
    SCOPED_TRACE(name);
    const auto refused = read_fb2_metadata(dir.write(name, zt::to_bytes(bytes)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_fb2");
    EXPECT_THAT(refused.error().display(), HasSubstr("FB2 document cannot be read: "));
  }

  // A sparse file one byte over the limit is refused before it is read.
  const auto big = dir.path() / "big.fb2";
  { std::ofstream(big).put('x'); }
  // 512 << 20 is 536,870,912, the value of kFb2SizeLimit, and the extra byte crosses it.
  std::filesystem::resize_file(big, (std::uint64_t{512} << 20) + 1);
  EXPECT_EQ(read_fb2_metadata(big).error().display(), "FB2 XML exceeds the configured limit");
}

}  // namespace
}  // namespace bq::formats::fb2
