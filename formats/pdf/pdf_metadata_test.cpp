/*
 * Checks PDF metadata reading at two levels. Three tests write a file to a temporary directory and
 * go through PDFium with read_pdf_metadata, after use_test_pdfium has been called. The XMP tests
 * build PDF fragments as byte strings and hand them straight to the scan and inflate functions,
 * since these look for keywords and need no valid file structure. One packet, kPacket, and one
 * compressor, deflate_zlib, serve the XMP tests, so a change to either shifts several
 * expectations.
 */
#include "formats/pdf/pdf_metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "formats/pdf/pdf_test_support.h"
#include "testing/archive/zip_writer.h"

namespace bq::formats::pdf {
namespace {

namespace zt = archive::testing;
using ::testing::HasSubstr;

// Reads four bytes, most significant first, the order PNG uses for its integers. The caller makes
// sure that at + 3 lies inside the vector.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

TEST(PdfMetadata, CoverPixelSizes) {
  // 792 is scaled to 1350, so 612 becomes 612 * 1350 / 792 = 1043.2, hence 1043; 595 * 1350 / 842
  // = 953.98 gives 954, which shows rounding and not truncation. The last case would round to 0
  // and must still be one pixel high.
  const struct {
    float w, h;
    int pw, ph;
  } cases[] = {
      {612, 792, 1043, 1350}, {842, 595, 1350, 954}, {1, 1, 1350, 1350}, {100000, 1, 1350, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(cover_pixel_size(c.w, c.h), std::make_pair(c.pw, c.ph)) << c.w << "x" << c.h;
  }
}

TEST(PdfMetadata, TitleAndFirstPageCover) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "titled.pdf";
  testing::write_pdf(path, {{"Cover page"}, {"Second"}}, "A Quay Title");
  const auto meta = read_pdf_metadata(path);
  ASSERT_TRUE(meta) << meta.error().chain();
  EXPECT_EQ(meta->title, "A Quay Title");
  // The file carries no XMP packet, and the publisher comes from nowhere else.
  EXPECT_FALSE(meta->publisher);
  ASSERT_TRUE(meta->cover_bytes);
  EXPECT_EQ(meta->cover_mime, "image/png");
  const auto& png = *meta->cover_bytes;
  // Guards the fixed offsets below: an 8-byte signature, then the first chunk's length and type,
  // put the width at byte 16 and the height at byte 20.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(be32(png, 16), 1043u);
  EXPECT_EQ(be32(png, 20), 1350u);
}

TEST(PdfMetadata, OpenFailureIsWrapped) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto junk = dir.write("junk.pdf", zt::to_bytes("not a pdf"));
  const auto got = read_pdf_metadata(junk);
  ASSERT_FALSE(got);
  // The path appears twice because the outer error and PDFium's own each name it; display joins
  // the causes with ": ".
  EXPECT_EQ(got.error().display(), "cannot read PDF metadata " + junk.string() +
                                       ": PDFium could not open " + junk.string() +
                                       ": invalid or corrupt PDF format");
}

// compressBound gives the worst-case size to allocate; compress then writes the real size back
// into `size`, and the string is cut to it.
std::string deflate_zlib(std::string_view data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  out.resize(size);
  return out;
}

// Holds an escaped ampersand and two creators, so a reader must decode entities and join list
// items with a space ("Ann Bo"). It has no description, which must stay unset.
constexpr std::string_view kPacket = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Tom &amp; Jerry</rdf:li></rdf:Alt></dc:title>
<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bo</rdf:li></rdf:Seq></dc:creator>
<dc:publisher><rdf:Bag><rdf:li>Quay</rdf:li></rdf:Bag></dc:publisher>
</rdf:Description></rdf:RDF></x:xmpmeta>
<?xpacket end="w"?>)";

TEST(PdfMetadata, XmpPacketsAreFoundAndRead) {
  // Claims Flate but its data is no zlib stream. It still counts as a candidate, since finding
  // does not inflate; reading has to pass over it to the next one.
  const std::string broken =
      "1 0 obj\n<< /Type /Metadata /Filter /FlateDecode /Length 5 >>\nstream\nxxxxx\nendstream\n";
  const std::string packed = deflate_zlib(kPacket);
  // Varies what a scan might take for granted: two spaces before the filter name, no line break
  // before the keyword, CR LF after it, and a /Length given as a reference, so the length has to
  // come from "endstream".
  const std::string good =
      "2 0 obj\n<< /Type /Metadata /Subtype /XML /Filter  /FlateDecode /Length 9 0 R >>stream\r\n" +
      packed + "\nendstream\nendobj\n";
  const std::string file = "%PDF-1.7\n" + broken + good;
  const std::vector<std::uint8_t> bytes(file.begin(), file.end());
  const auto candidates = find_xmp_candidates(bytes);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_TRUE(candidates[0].deflate);
  // The line break before "endstream" is not part of the data.
  EXPECT_EQ(candidates[1].length, packed.size());
  const XmpValues values = read_xmp_values(bytes);
  EXPECT_EQ(values.title, "Tom & Jerry");
  EXPECT_EQ(values.creator, "Ann Bo");
  EXPECT_EQ(values.publisher, "Quay");
  EXPECT_FALSE(values.description);

  // A filter other than Flate cannot be undone here, so the stream is not even a candidate.
  const std::string other_filter =
      "<< /Type /Metadata /Filter /ASCIIHexDecode /Length 3 >>\nstream\nabc\nendstream";
  EXPECT_TRUE(
      find_xmp_candidates(std::vector<std::uint8_t>(other_filter.begin(), other_filter.end()))
          .empty());
}

TEST(PdfMetadata, XmpInflationIsBounded) {
  // The limit is inclusive: exactly 16777216 bytes fit, and the one extra space below goes past.
  const std::string at_limit(kXmpInflateLimit, ' ');
  const std::string packed_at_limit = deflate_zlib(at_limit);
  const auto fits = inflate_xmp_stream(zt::to_bytes(packed_at_limit));
  ASSERT_TRUE(fits) << fits.error().display();
  EXPECT_EQ(fits->size(), kXmpInflateLimit);

  const std::string packed_past = deflate_zlib(at_limit + " ");
  const auto past = inflate_xmp_stream(zt::to_bytes(packed_past));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().code, "limit_exceeded");
  EXPECT_EQ(past.error().display(), "XMP stream inflates past 16777216 bytes");

  const auto truncated =
      inflate_xmp_stream(zt::to_bytes(packed_at_limit.substr(0, packed_at_limit.size() / 2)));
  ASSERT_FALSE(truncated);
  // An empty code tells a damaged stream from one that is merely too large.
  EXPECT_TRUE(truncated.error().code.empty());

  // An oversized stream is passed over; the next one still yields its packet.
  const std::string bomb = "<< /Type /Metadata /Filter /FlateDecode /Length " +
                           std::to_string(packed_past.size()) + " >>\nstream\n" + packed_past +
                           "\nendstream\n";
  const std::string plain = "<< /Type /Metadata /Length " + std::to_string(kPacket.size()) +
                            " >>\nstream\n" + std::string(kPacket) + "\nendstream\n";
  const std::string file = "%PDF-1.7\n" + bomb + plain;
  const XmpValues values = read_xmp_values(std::vector<std::uint8_t>(file.begin(), file.end()));
  EXPECT_EQ(values.title, "Tom & Jerry");
}

// Files whose keywords each made the scan read on to the file's end or back
// to one dictionary: each took minutes. The scan's work now grows with the
// file alone.
TEST(PdfMetadata, XmpScanOfManyKeywordsEnds) {
  auto repeat = [](std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t n = 0; n < times; ++n) out += part;
    return out;
  };
  // With a single "endstream" the first stream's data runs to the end of the file and swallows the
  // other 39,999 keywords, hence one candidate; when that first stream has another filter, none is
  // left.
  const struct {
    const char* name;
    std::string file;
    std::size_t candidates;
  } cases[] = {
      {"keywords after one dictionary", "<< /Type /Metadata" + repeat(" stream", 150'000), 0},
      {"streams without an end", repeat("<</Type/Metadata>>stream\n", 40'000), 0},
      {"streams with one end", repeat("<</Type/Metadata>>stream\n", 40'000) + "endstream", 1},
      {"other filters with one end",
       repeat("<</Type/Metadata/Filter/LZW>>stream\n", 30'000) + "endstream", 0},
  };
  for (const auto& c : cases) {
    // No time is measured: a scan whose work grows with the square of the file would show as a
    // test that hardly ends.
    const std::vector<std::uint8_t> bytes(c.file.begin(), c.file.end());
    EXPECT_EQ(find_xmp_candidates(bytes).size(), c.candidates) << c.name;
    EXPECT_FALSE(read_xmp_values(bytes).title) << c.name;
  }
}

TEST(PdfMetadata, XmpInflationOfAllStreamsIsBounded) {
  const std::string packed_full = deflate_zlib(std::string(kXmpInflateLimit, ' '));
  std::string bombs;
  // Four streams of exactly the per-stream limit: each one is accepted by itself, and together
  // they use up the limit for the whole scan.
  for (std::size_t n = 0; n < kXmpScanInflateLimit / kXmpInflateLimit; ++n) {
    bombs += "<< /Type /Metadata /Filter /FlateDecode /Length " +
             std::to_string(packed_full.size()) + " >>\nstream\n" + packed_full + "\nendstream\n";
  }
  const std::string packed = deflate_zlib(kPacket);
  const std::string deflated = "<< /Type /Metadata /Filter /FlateDecode /Length " +
                               std::to_string(packed.size()) + " >>\nstream\n" + packed +
                               "\nendstream\n";
  const std::string plain = "<< /Type /Metadata /Length " + std::to_string(kPacket.size()) +
                            " >>\nstream\n" + std::string(kPacket) + "\nendstream\n";
  auto title_of = [](const std::string& file) {
    return read_xmp_values(std::vector<std::uint8_t>(file.begin(), file.end())).title;
  };
  // The control: the same deflated packet is read when nothing has used the budget before it.
  EXPECT_EQ(title_of(deflated), "Tom & Jerry");
  // An uncompressed packet needs no inflation, so it is still found after the budget is spent; the
  // deflated one below is not.
  EXPECT_EQ(title_of(bombs + plain), "Tom & Jerry");
  EXPECT_FALSE(title_of(bombs + deflated));
}

TEST(PdfMetadata, XmpOverridesTheInformationDictionary) {
  testing::use_test_pdfium();
  zt::TempDir dir;
  const auto path = dir.path() / "xmp.pdf";
  testing::write_pdf(path, {{"x"}}, "Info Title");
  // An incremental tail: the metadata stream is found by the byte scan.
  std::vector<std::uint8_t> bytes = zt::read_file(path);
  const std::string tail = "\n99 0 obj\n<< /Type /Metadata /Subtype /XML /Length " +
                           std::to_string(kPacket.size()) + " >>\nstream\n" + std::string(kPacket) +
                           "\nendstream\nendobj\n";
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  zt::write_file(path, bytes);
  const auto meta = read_pdf_metadata(path);
  ASSERT_TRUE(meta) << meta.error().chain();
  // The information dictionary says "Info Title", so this value can only come from the packet.
  EXPECT_EQ(meta->title, "Tom & Jerry");
  EXPECT_EQ(meta->author, "Ann Bo");
  EXPECT_EQ(meta->publisher, "Quay");
}

}  // namespace
}  // namespace bq::formats::pdf
