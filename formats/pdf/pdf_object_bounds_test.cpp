/*
 * Tests the object-number and image-size limits on PDF fragments assembled in memory, mostly
 * incomplete files that hold just the bytes a case is about. Encoder helpers produce the data of
 * one stream filter or image header each, and object_stream and stream_of wrap such data in an
 * object with its dictionary. The bytes then go to a fresh PdfObjectNumberScan, which must be fed,
 * finished and only then read. The scan's tables run each case twice, whole and one byte at a
 * time, and both runs must give the same number. The last test goes through
 * check_pdf_object_numbers instead, with files written to a temporary directory.
 */
#include "formats/pdf/pdf_object_bounds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "formats/pdf/pdf_test_support.h"

namespace bq::formats::pdf {
namespace {

std::uint64_t largest_named(std::string_view bytes) {
  PdfObjectNumberScan scan;
  scan.feed(bytes);
  // A fragment may end in the middle of a token: "startxref\n90000000\n7 0 obj" has no byte after
  // "obj", so only finish() can complete that word and count object 7.
  scan.finish();
  return scan.largest();
}

// Byte by byte, as a file read in pieces splits its tokens anywhere.
std::uint64_t largest_named_in_pieces(std::string_view bytes) {
  PdfObjectNumberScan scan;
  // The view points at the loop variable, which the next byte overwrites, so the scan has to keep
  // its own copy of whatever part of a token it carries from one call to the next.
  for (char c : bytes) scan.feed(std::string_view(&c, 1));
  scan.finish();
  return scan.largest();
}

TEST(PdfObjectBounds, TheLargestNumberNamedWhereverPdfiumWouldSizeItsTableBy) {
  const struct {
    const char* name;
    std::string bytes;
    // A size or a range counts by its last number. /Size 26000014 gives 26000013, the subsection
    // "0 3" gives 0 + 3 - 1 = 2, and /Index [0 10 50000000 5] gives 50000000 + 5 - 1 = 50000004. A
    // reference such as 26000013 0 R does not count, so that case stays at 5, its object header.
    std::uint64_t largest;
  } cases[] = {
      {"object header", "1 0 obj << >> endobj\n26000013 0 obj\n<< >>\nendobj", 26000013},
      {"header inside a string or comment", "(x 900 0 obj) % 901 0 obj\n", 901},
      {"header without a generation", "900 obj 12 0 R", 0},
      {"reference", "5 0 obj [26000013 0 R] endobj", 5},
      {"xref subsection",
       "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n"
       "0000000050 00000 n \ntrailer",
       2},
      {"xref subsection beyond its entries", "xref\n0 26000014\n0000000000 65535 f \n", 26000013},
      {"second subsection", "xref\n0 1\n0000000000 65535 f \n30000000 2\n", 30000001},
      {"subsection after a word ending in xref", "/Fooxref\n40000000 1\n", 40000000},
      {"startxref is an offset", "startxref\n90000000\n7 0 obj", 7},
      {"trailer size", "trailer << /Size 26000014 /Root 1 0 R >>", 26000013},
      {"stream index", "<< /Type /XRef /Index [0 10 50000000 5] >>", 50000004},
      {"object stream count", "<< /Type /ObjStm /N 26000000 /First 10 >>", 25999999},
      {"signed number", "+26000013 0 obj", 26000013},
      {"huge number saturates", "99999999999999999999999999 0 obj", std::uint64_t{1} << 62},
      {"a name is not a number", "/26000013 0 obj", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largest_named(c.bytes), c.largest) << c.name;
    EXPECT_EQ(largest_named_in_pieces(c.bytes), c.largest) << c.name << " (in pieces)";
  }
}

std::string deflated(const std::string& bytes) {
  // compressBound gives the most bytes the result can take. compress then overwrites size with the
  // length really written, and the resize below cuts the unused rest, which would otherwise follow
  // the zlib data as zero bytes.
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size,
           reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  out.resize(size);
  return out;
}

// An object stream of `data` (its header, then its objects) under `dict`.
std::string object_stream(const std::string& dict, const std::string& data,
                          const char* eol = "\n") {
  // /Length is the size of the data as stored, so a caller passes data already encoded and names
  // its filter in dict. The object is number 1, which therefore counts in each result even when
  // the header is left unread.
  return "1 0 obj\n<< /Type /ObjStm " + dict + " /Length " + std::to_string(data.size()) +
         " >>\nstream" + eol + data + "\nendstream\nendobj\n";
}

// The object numbers an object stream's header lists count as named; its
// offsets and objects do not.
TEST(PdfObjectBounds, AnObjectStreamsHeaderNamesItsObjects) {
  // Two pairs of number and offset: object 5 at 0 and object 26000013 at 3. The trailing space
  // belongs to the header, so /First is 15 here, and it counts inflated bytes even where the
  // stream is stored deflated.
  const std::string header = "5 0 26000013 3 ";
  const std::string objects = "<< >> 8 ";
  const std::string first = std::to_string(header.size());
  const struct {
    const char* name;
    std::string bytes;
    // Where the header is read only in part, 5 is left: /First 4 covers just "5 0 ", and /N 1
    // stops after one pair. With /First 12 the pair is "5 26000013", whose second number is an
    // offset and is not counted. The LZW case gives 1, from both the object's own number and /N 2
    // less one.
    std::uint64_t largest;
  } cases[] = {
      {"unfiltered", object_stream("/N 2 /First " + first, header + objects), 26000013},
      {"inflated",
       object_stream("/N 2 /First " + first + " /Filter /FlateDecode", deflated(header + objects)),
       26000013},
      {"inflated after CR LF",
       object_stream("/N 2 /First " + first + " /Filter [/FlateDecode]", deflated(header + objects),
                     "\r\n"),
       26000013},
      {"only its count of pairs", object_stream("/N 1 /First 40", "5 0 26000013 3 << >>"), 5},
      {"only its first bytes", object_stream("/N 2 /First 4", "5 0 26000013 3 << >>"), 5},
      {"offsets are not objects", object_stream("/N 1 /First 12", "5 26000013\n<< >>"), 5},
      {"another filter is left unread",
       object_stream("/N 2 /First " + first + " /Filter /LZWDecode", header + objects), 1},
      {"not an object stream",
       "7 0 obj\n<< /N 2 /First 9 /Length 9 >>\nstream\n5 0 26000013 "
       "3\nendstream\nendobj\n",
       7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largest_named(c.bytes), c.largest) << c.name;
    EXPECT_EQ(largest_named_in_pieces(c.bytes), c.largest) << c.name << " (in pieces)";
  }
}

std::uint64_t largest_image(std::string_view bytes, bool in_pieces) {
  PdfObjectNumberScan scan;
  if (in_pieces) {
    for (char c : bytes) scan.feed(std::string_view(&c, 1));
  } else {
    scan.feed(bytes);
  }
  // Images whose sides are references can be settled only here, since the objects they name may
  // come after them, as objects 7 and 8 do in the "indirect sides" case.
  scan.finish();
  return scan.largest_image_pixels();
}

// The library decodes an image whole at the size it declares: the scan
// tells the largest one, direct, by reference or inline, and what only an
// image's dictionary says counts.
TEST(PdfObjectBounds, TheLargestImageAFileDeclaresIsFoundBeforeItIsDrawn) {
  // The value the scan reports for a size it cannot tell, and also the ceiling for a product too
  // large to hold. It lies above any real size, so an unknown image can never pass as a small one.
  constexpr std::uint64_t kUnknown = std::uint64_t{1} << 62;
  // Left open on purpose: a case adds its size entries after this text, and `data` below closes
  // the dictionary and supplies a three-byte stream.
  const std::string image = "4 0 obj\n<< /Type /XObject /Subtype /Image ";
  const std::string data = " /Length 3 >>\nstream\nxyz\nendstream\nendobj\n";
  const struct {
    const char* name;
    std::string bytes;
    // Width times height, so 30000 x 20000 gives 600000000 when the sides come from objects 7 and
    // 8. With /Width 10 /Width 90000 /Height 9000 the larger width counts: 90000 x 9000 =
    // 810000000. An image with only one side gives 0, even if the next object has a /Height.
    std::uint64_t pixels;
  } cases[] = {
      {"declared", image + "/Width 30000 /Height 30000 /BitsPerComponent 8" + data, 900000000},
      {"size before the subtype",
       "4 0 obj << /Width 300 /Height 200 /Subtype/Image" + data, 60000},
      {"abbreviated", image + "/W 640 /H 480" + data, 307200},
      {"largest of two images",
       image + "/Width 10 /Height 10" + data + "5 0 obj << /Subtype /Image /Width 100 /Height 50" +
           data,
       5000},
      {"a repeated key counts at its largest", image + "/Width 10 /Width 90000 /Height 9000" + data,
       810000000},
      {"indirect sides", image + "/Width 7 0 R /Height 8 0 R" + data +
                             "7 0 obj 30000 endobj 8 0 obj\n20000\nendobj\n",
       600000000},
      {"indirect side defined first", "7 0 obj 64 endobj " + image + "/Width 7 0 R /Height 2" + data,
       128},
      {"a reference not found is the largest", image + "/Width 9 0 R /Height 10" + data, kUnknown},
      {"inline image", "BT ET q BI /W 30000 /H 30000 /CS /RGB /BPC 8 ID xyz EI Q", 900000000},
      {"sides past any product saturate", image + "/Width 99999999999 /Height 99999999999" + data,
       kUnknown},
      {"a form's sizes are no image", "4 0 obj << /Subtype /Form /Width 30000 /Height 30000" + data,
       0},
      {"a cross-reference stream's widths are no image",
       "4 0 obj << /Type /XRef /W [1 2 1] /Size 5" + data, 0},
      {"the next object's sizes are not the image's",
       image + "/Width 100" + data + "5 0 obj << /Height 90000 >> endobj", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largest_image(c.bytes, false), c.pixels) << c.name;
    EXPECT_EQ(largest_image(c.bytes, true), c.pixels) << c.name << " (in pieces)";
  }
}

// `size` zeros deflated in the zlib format, without holding them.
std::string deflated_zeros(std::uint64_t size) {
  const std::string zeros(1u << 16, '\0');
  // Zeroed so that zlib finds null allocator fields and uses its own allocation functions.
  z_stream zs{};
  deflateInit(&zs, 9);
  std::string out;
  char buffer[1u << 14];
  // Has no end condition because the stream is over only when deflate says so. A size of 65u << 20
  // takes 1040 rounds of 64 KiB, the last with Z_FINISH; a size of 0 goes to Z_FINISH in its first
  // round.
  for (std::uint64_t left = size;;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= n;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    // A full buffer may mean that more output is waiting, so deflate is called again until it
    // leaves room. By then it has also taken all its input, so next_in can be set to the same
    // zeros again.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof(buffer);
      status = deflate(&zs, flush);
      out.append(buffer, sizeof(buffer) - zs.avail_out);
    } while (zs.avail_out == 0);
    if (status == Z_STREAM_END) break;
  }
  deflateEnd(&zs);
  return out;
}

// `text` deflated and flushed, then a block of a type that does not exist.
std::string deflated_then_broken(const std::string& text) {
  z_stream zs{};
  deflateInit(&zs, 9);
  std::string out(compressBound(text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // A sync flush ends on a byte boundary, so the byte added after it is read as the start of a new
  // block. 0x07 is 111 in its low three bits: the last-block flag, then block type 3, which
  // deflate reserves. Everything before it still inflates.
  deflate(&zs, Z_SYNC_FLUSH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out + "\x07";
}

std::string ascii_hex(const std::string& bytes) {
  std::string out;
  // Through unsigned char, since a plain char above 0x7F may be negative and would print with a
  // minus sign instead of as two digits. The '>' added at the end is the filter's end mark.
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out + ">";
}

std::string ascii85(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      // Packs four bytes with the first one highest, and zeros in place of those missing from a
      // short last group.
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0);
    }
    char digits[5];
    // Division yields the lowest digit first, so the five digits are filled from the back.
    for (int j = 4; j >= 0; --j, group /= 85) digits[j] = static_cast<char>('!' + group % 85);
    // A group of n bytes is written as n + 1 digits, which tells the decoder how many bytes to
    // keep. The single byte 'A' becomes 0x41000000, whose first two digits are 20 and 75, written
    // "5l".
    out.append(digits, n + 1);
  }
  return out + "~>";
}

// Runs of literal bytes, then the end.
std::string run_length(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 128) {
    const std::string run = bytes.substr(i, 128);
    // A length byte L from 0 to 127 announces L + 1 literal bytes, hence runs of at most 128. For
    // 130 bytes this writes 127 and 128 bytes, then 1 and 2 bytes; the 128 after the loop is the
    // end mark.
    out += static_cast<char>(run.size() - 1) + run;
  }
  return out + static_cast<char>(128);
}

// A clear code, each byte a literal 9-bit code (the table never grows past
// 9 bits for so few), the end code.
std::string lzw(const std::string& bytes) {
  std::vector<unsigned> codes{256};
  for (const char c : bytes) codes.push_back(static_cast<unsigned char>(c));
  codes.push_back(257);
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const unsigned code : codes) {
    bits = bits << 9 | code;
    // Writes the highest whole bytes and keeps the rest. At most 7 bits are left over, so no more
    // than 16 are ever waiting, and older bits shifted out of the 32 have already been written.
    // The clear code 256 writes 0x80 and leaves one zero bit.
    for (held += 9; held >= 8; held -= 8) out += static_cast<char>(bits >> (held - 8));
  }
  // Moves the remaining bits to the top of a last byte, as codes are read from the highest bit
  // down.
  if (held > 0) out += static_cast<char>(bits << (8 - held));
  return out;
}

// Rows of `columns` bytes, each after its PNG filter type 1 (each byte less
// the one before it), which hides the text from a reader of its bytes.
std::string png_sub_rows(const std::string& bytes, std::size_t columns) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += columns) {
    std::string row = bytes.substr(i, columns);
    // A predictor works on whole rows, so the last one is filled up with spaces, which mean
    // nothing at the end of content. The 55 bytes of short_data at 7 columns make 8 rows, the last
    // with one space.
    row.resize(columns, ' ');
    out += '\x01';
    for (std::size_t j = 0; j < row.size(); ++j) {
      // Subtracts the original neighbour, not the encoded one, as the decoder adds back the byte
      // it has just restored. A row's first byte has no neighbour and stands as it is: "BI"
      // becomes 'B', then 7.
      out += static_cast<char>(row[j] - (j > 0 ? row[j - 1] : 0));
    }
  }
  return out;
}

// A JPEG's start and a frame header of `width` x `height`, with a comment
// segment before it.
std::string jpeg_header(int marker, int width, int height) {
  std::string out = "\xFF\xD8\xFF\xFE";
  // The segment length 6 counts its own two bytes and the four of "made". A reader has to skip by
  // that length to reach the frame header.
  out += std::string("\x00\x06made", 6);
  out += std::string("\xFF") + static_cast<char>(marker) + std::string("\x00\x0B\x08", 3);
  // A JPEG frame header gives the height before the width, each in two bytes with the high one
  // first: 30000 is 0x75 0x30. The length 0x0B set above covers these four, itself, the precision
  // and the component's four bytes.
  for (const int v : {height, width}) out += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  out += std::string("\x01\x01\x11\x00", 4);
  return out + "\xFF\xDA\x00\x08";
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A JPEG 2000 codestream's start and its image size segment.
std::string jpx_codestream(std::uint32_t width, std::uint32_t height) {
  // The explicit lengths keep the zero bytes, at which a plain literal would be cut. The segment
  // length 0x29 is 41: 38 fixed bytes and 3 for one component. The image offsets are zero, so the
  // size equals the first two fields, and one tile covers it all.
  return std::string("\xFF\x4F\xFF\x51\x00\x29\x00\x00", 8) + be32(width) + be32(height) +
         be32(0) + be32(0) + be32(width) + be32(height) + be32(0) + be32(0) +
         std::string("\x00\x01\x07\x01\x01", 5);
}

std::string stream_of(const std::string& dict, const std::string& data,
                      const std::string& keyword_end = "\n") {
  return "4 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream" +
         keyword_end + data + "\nendstream\nendobj\n";
}

// The library decodes every stream it reads as content, whatever its
// dictionary says, and an inline image in it whole at its declared size:
// the scan reads each filtered stream's decoded bytes for them, and for the
// size a JPEG or JPEG 2000 image's own header gives, and counts what it
// cannot decode as the largest.
TEST(PdfObjectBounds, TheImagesOfDecodedStreamsAreFoundAndWhatCannotBeDecodedIsTheLargest) {
  constexpr std::uint64_t kUnknown = std::uint64_t{1} << 62;
  constexpr std::uint64_t kHuge = 900000000;
  // Declares 30000 x 30000 pixels but carries only 64 KiB of zeros, so the expected number can
  // come only from the declared sides. Those zeros are deflated within content that is deflated
  // again below.
  const std::string inline_image =
      "q 400 0 0 200 0 0 cm BI /W 30000 /H 30000 /CS /RGB /BPC 8 /F /Fl ID " +
      deflated_zeros(1u << 16) + " EI Q BT /F1 18 Tf 20 100 Td (Under) Tj ET";
  const std::string flate = deflated(inline_image);
  // The height has a fraction, yet the expected result is 900000000, so only its whole part 30000
  // counts.
  const std::string short_data = "BI /Width 30000 /Height 30000.5 /CS /G /BPC 8 ID xyz EI";
  const std::string broken = deflated_then_broken("q 1 0 0 1 0 0 cm Q");
  const std::string text = deflated(std::string(2000, 'T'));
  const struct {
    const char* name;
    std::string bytes;
    // Data that merely stops early counts for what was read, here 0, while data that breaks the
    // format counts as kUnknown. The CCITT case gives 8 x 8 = 64 from its dictionary, although its
    // data spells out a huge inline image. The budget case works only while 65u << 20 is above
    // kPdfStreamScanBytes, so raising that budget needs a larger stream here.
    std::uint64_t pixels;
  } cases[] = {
      {"compressed content", stream_of("/Filter /FlateDecode", flate), kHuge},
      {"unfiltered data of a huge declared size", stream_of("/Filter /Fl", deflated(short_data)),
       kHuge},
      {"in a form", stream_of("/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Filter /FlateDecode",
                              flate),
       kHuge},
      {"in a stream that calls itself an image",
       stream_of("/Subtype /Image /Width 1 /Height 1 /Filter /FlateDecode", flate), kHuge},
      {"ascii85 then flate", stream_of("/Filter [/A85 /FlateDecode]", ascii85(flate)), kHuge},
      {"hex", stream_of("/Filter /ASCIIHexDecode", ascii_hex(short_data)), kHuge},
      {"run length", stream_of("/Filter /RunLengthDecode", run_length(short_data)), kHuge},
      {"lzw", stream_of("/Filter /LZWDecode", lzw(short_data)), kHuge},
      {"png predictor",
       stream_of("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 7 >>",
                 deflated(png_sub_rows(short_data, 7))),
       kHuge},
      {"escaped filter name", stream_of("/Filter /Fl#61teDecode", flate), kHuge},
      {"data on the line after the keyword", stream_of("/Filter /FlateDecode", flate, " \r\n"),
       kHuge},
      {"a progressive jpeg larger than its dictionary",
       stream_of("/Subtype /Image /Width 16 /Height 16 /Filter /DCTDecode",
                 jpeg_header(0xC2, 30000, 30000)),
       kHuge},
      {"a jpeg of its dictionary's size",
       stream_of("/Subtype /Image /Width 16 /Height 16 /Filter /DCTDecode",
                 jpeg_header(0xC0, 16, 16)),
       256},
      {"a jpeg 2000 codestream larger than its dictionary",
       stream_of("/Subtype /Image /Width 16 /Height 16 /Filter /JPXDecode",
                 jpx_codestream(30000, 30000)),
       kHuge},
      {"text alone", stream_of("/Filter /FlateDecode", deflated("BT (BI) Tj ET")), 0},
      {"text of \"BI\" at the end", stream_of("/Filter /Fl", deflated("[(the BI \\) )]TJ")), 0},
      {"a dictionary the next content stream goes on with",
       stream_of("/Filter /FlateDecode", deflated("q BI /W 30000 /D [1 0] /S (\\)) ")), kUnknown},
      {"unfiltered, so divided", stream_of("", "q BI /CS /G /W 30000"), kUnknown},
      {"unfiltered, read to its end",
       stream_of("", "BT (Tea) Tj ET") + "BI /W 30000 /H 300 endobj", 9000000},
      {"cut short before its end", stream_of("/Filter /FlateDecode", text.substr(0, 12)), 0},
      {"broken before its end", stream_of("/Filter /FlateDecode", broken), kUnknown},
      {"not zlib", stream_of("/Filter /FlateDecode", "BI /W 9 /H 9 ID x EI"), kUnknown},
      {"encrypted filter", stream_of("/Filter /Crypt", "x"), kUnknown},
      {"filter by reference", stream_of("/Filter 9 0 R", "x"), kUnknown},
      {"a predictor's row past any image's",
       stream_of("/Filter /Fl /DecodeParms << /Predictor 12 /Colors 32 /BitsPerComponent 16 "
                 "/Columns 16000000 >>",
                 deflated("q Q")),
       kUnknown},
      {"predictor by reference",
       stream_of("/Filter /FlateDecode /DecodeParms 9 0 R", deflated("q Q")), kUnknown},
      {"past the budget", stream_of("/Filter /FlateDecode", deflated_zeros(65u << 20)), kUnknown},
      {"an encrypted file",
       stream_of("/Filter /FlateDecode", deflated("q Q")) + "trailer << /Encrypt 5 0 R >>",
       kUnknown},
      {"an image codec's data is no content",
       stream_of("/Subtype /Image /Width 8 /Height 8 /Filter /CCITTFaxDecode", short_data), 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largest_image(c.bytes, false), c.pixels) << c.name;
    // Feeding single bytes stays affordable even for the 65 MiB case, because deflate shrinks
    // zeros about a thousandfold.
    EXPECT_EQ(largest_image(c.bytes, true), c.pixels) << c.name << " (in pieces)";
  }
}

TEST(PdfObjectBounds, AFileIsRefusedOnlyPastWhatItsSizeAllows) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("bq_pdf_bounds_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto made = dir / "made.pdf";
  testing::write_pdf(made, {{"A page"}, {"Another"}}, "Made");
  const auto scanned = check_pdf_object_numbers(made);
  ASSERT_TRUE(scanned);
  // Zero also shows that the scan could decode what write_pdf produced: a filtered stream it could
  // not read would have counted as the largest size.
  EXPECT_EQ(scanned->largest_image_pixels, 0u);

  const auto write = [&](const std::string& name, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before the check opens it.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const std::string head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  const auto inflated_stream = [](const std::string& header) {
    return object_stream("/N 2 /First " + std::to_string(header.size()) + " /Filter /FlateDecode",
                         deflated(header + "<< >> 9 "));
  };
  const struct {
    const char* name;
    std::string bytes;
    // These files are far too small for the one number per 8 bytes to matter, so the floor
    // decides: number 1048576 itself is still accepted. The "hidden" case names 26000013 only in
    // deflated bytes, so it is refused only if the header is inflated.
    bool refused;
  } cases[] = {
      {"edge", head + std::to_string(kPdfObjectNumberFloor) + " 0 obj\nendobj\n", false},
      {"bomb", head + "26000013 0 obj\n<< >>\nendobj\n", true},
      {"hidden", head + inflated_stream("2 0 26000013 3 "), true},
      {"small", head + inflated_stream("2 0 3 3 "), false},
  };
  for (const auto& c : cases) {
    const auto checked = check_pdf_object_numbers(write(std::string(c.name) + ".pdf", c.bytes));
    ASSERT_EQ(!checked, c.refused) << c.name;
    // An accepted file has no error to read, so the checks below are for refused ones.
    if (!c.refused) continue;
    EXPECT_EQ(checked.error().code, "pdf_object_bound") << c.name;
    EXPECT_NE(checked.error().display().find("names object 26000013"), std::string::npos)
        << checked.error().display();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bq::formats::pdf
